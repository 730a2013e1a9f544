/*
 * External tree nodes bridge of the firmware-update client.
 *
 * Some leaves of the management tree hold no value in the engine: the Java side owns them. The
 * registered com.tallgrass.app.ExtNodesHandler object names such leaves by URI with ids of its
 * choosing, one for reading and one for writing, and Exec nodes with an Exec id. When the engine
 * reads, writes or executes such a node during a DM session, the callbacks below (given to the
 * engine's public tree interface) call the object's "read", "write" or "exec" with that id.
 *
 * Per external leaf the bridge registers one context holding the read id and the write id (0: that
 * side is not registered); the leaf stays external while either id is set and becomes a plain
 * leaf again when both are cleared. An Exec node's context is its Exec id itself.
 *
 * Threads: registration runs on the Java caller's thread and takes the tree's lock inside the tree
 * interface; the callbacks run on the engine thread, which must be attached to the Java VM, while
 * it processes a server command.
 */
#pragma once

#include <jni.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Keeps a global reference to the object (replacing an earlier one) and looks up its "read"
 * "(II)[B", "write" "(II[BI)I" and "exec" "(I[BLjava/lang/String;)I"; a method the class lacks
 * is logged and its callback then fails. */
JNIEXPORT void JNICALL Java_com_tallgrass_app_ExtNodesHandler_initExt(JNIEnv *env, jobject object);
/* Deletes that reference; the callbacks fail from then on. */
JNIEXPORT void JNICALL Java_com_tallgrass_app_ExtNodesHandler_termExt(JNIEnv *env, jobject object);
/* Registers (id non-zero) or unregisters (id 0) the read or the write side of the leaf at uri; true
 * on success. Unregistering a side that was never registered, a URI that cannot be read, a node
 * that is not a leaf, and a leaf that another part of the client made external give false. */
JNIEXPORT jboolean JNICALL Java_com_tallgrass_app_ExtNodesHandler_registerRead(JNIEnv *env,
                                                                               jobject object,
                                                                               jstring uri,
                                                                               jint id);
JNIEXPORT jboolean JNICALL Java_com_tallgrass_app_ExtNodesHandler_registerWrite(JNIEnv *env,
                                                                                jobject object,
                                                                                jstring uri,
                                                                                jint id);
/* Registers (id non-zero) or removes (id 0) the Exec handler of the node at uri; true when the
 * tree accepts it, false when the URI cannot be read. */
JNIEXPORT jboolean JNICALL Java_com_tallgrass_app_ExtNodesHandler_registerExec(JNIEnv *env,
                                                                               jobject object,
                                                                               jstring uri,
                                                                               jint id);

/* The engine's callbacks (tree callback types QXA_Tree_ReadExternalCB, QXA_Tree_WriteExternalCB
 * and QXA_Tree_ExecuteFunc).
 * onReadExternal: read(read id, offset); 0 with the bytes copied and *dataLength their count;
 *   0x6000 with the needed count in *dataLength when they do not fit bufferSize; 0x10 for a null
 *   array, a failed or missing call; 0x6013 when the leaf's read side is not registered.
 * onWriteExternal: write(write id, offset, bytes, totalSize)'s int; 0x11 when the array cannot be
 *   made; 0x10 for a failed or missing call; 0x6014 when the write side is not registered.
 * onExecuteNode: exec(id, bytes, correlator or null)'s int; 0x11 when an argument cannot be made;
 *   0x10 for a failed or missing call. */
uint16_t onReadExternal(void *context, uint32_t offset, uint8_t *buffer, uint32_t bufferSize,
                        uint32_t *dataLength);
uint16_t onWriteExternal(void *context, uint32_t offset, const uint8_t *data, uint32_t dataLength,
                         uint32_t totalSize);
uint16_t onExecuteNode(void *context, const uint8_t *data, uint32_t size, const char *correlator);

#ifdef __cplusplus
}
#endif
