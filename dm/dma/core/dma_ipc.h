/*
 * Event bytes and the TCP event server and client of the state-machine framework.
 *
 * Framework events (DMA_Event, dma_sm.h) cross into the Java service, and to outside peers over
 * TCP, as bytes in one fixed format: 32-bit big-endian fields without padding,
 *
 *   event id, value count N, then N values, each:
 *     value id, kind (1 integer, 2 string, 3 byte string), then by kind
 *       1: the integer (two's complement);
 *       2: byte count L and L bytes of text without terminator (L = 0: a value without string);
 *       3: byte count L and L bytes.
 *
 * An event is therefore 8 bytes plus 12 per integer and 12 + L per string or byte string. On TCP
 * each event travels as a frame: a 32-bit big-endian byte count, then that many event bytes.
 *
 * The writer and the reader work on the caller's buffers and are re-entrant. The reader takes
 * bytes from Java and from TCP peers and trusts none of them: it reads nothing at or past the given
 * length, allocates nothing the input does not hold, and gives no event at all for bytes that are
 * not exactly one well-formed event, so an event it returns writes back to the same bytes.
 *
 * The TCP functions serve an outside peer that links the library; the client itself does not call
 * them. A server is one listening socket on an IPv4 address, a stop pipe and eight client slots;
 * it is driven by one thread (ipc_serverReadEvent, ipc_serverPostUiEvent, ipc_getNumberOfClients),
 * and ipc_serverStopRead is the one call meant for another thread. The server assembles each
 * client's frame as its bytes arrive, so a slow or silent client holds up neither the others nor a
 * stop request. Frames longer than the maximum frame length (ipc_setMaxFrameLength, 64 KiB unless
 * set) are refused before anything is allocated for them.
 *
 * Results follow the framework's convention: 0 or a count for success, -1 for failure, and the
 * negated error number (-errno) for a socket failure.
 */
#pragma once

#include <stdint.h>

#include "dm/dma/core/dma_sm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of a frame's length prefix and of the fields of the event bytes. */
#define IPC_FIELD_SIZE 4
/* The fixed part of an event: its id and its value count. */
#define IPC_EVENT_HEADER_SIZE 8
/* Events up to this length are sent and received through a buffer of this size; longer ones take a
 * heap buffer of their own length for that one transfer. */
#define IPC_INLINE_BUFFER_SIZE 1460
/* The default maximum frame length. */
#define IPC_DEFAULT_MAX_FRAME_LENGTH 65536
/* Client slots of a server. */
#define IPC_MAX_CLIENTS 8
/* A client to which the server could not write a single byte for this long is dropped. */
#define IPC_SEND_STALL_MS 2000

/* ---- Event bytes ----------------------------------------------------------------------------- */

/* Writes the event's bytes into buffer and returns the event's length. A field or byte run is
 * written only when it ends within capacity (buffer may be null with capacity 0); positions advance
 * in any case, so a result above capacity means that the caller must repeat with a buffer of the
 * returned size. A string value's length is its strlen (0 without string); a byte string's is its
 * count (0 when it has no data). A value of another kind has no byte form: it is left out, and the
 * count written is that of the values written. -1 for a null event or one whose length would not
 * fit into an int. */
int ipc_genEvent(const DMA_Event *event, uint8_t *buffer, int capacity);

/* Makes a new event with its values, in the order read, from exactly `length` event bytes. Null
 * (logged) when the bytes end inside a field or a byte run, a count announces more values than the
 * remaining bytes can hold, a kind is not 1, 2 or 3, a string holds a NUL byte, bytes are left over
 * after the last value, or memory runs out. The caller owns the event (DMA_freeEvent); its sender
 * is null. */
DMA_Event *ipc_parseEvent(const uint8_t *bytes, int length);

/* ---- Settings -------------------------------------------------------------------------------- */

/* Sets the largest event length that a frame may announce (0 restores the default) and returns the
 * previous setting. A server closes a connection whose frame announces more; a client read refuses
 * it with -EMSGSIZE. Takes effect for frames whose length is read afterwards. */
uint32_t ipc_setMaxFrameLength(uint32_t length);

/* ---- TCP event server ------------------------------------------------------------------------ */

typedef struct IpcServer IpcServer;

/* A listening server on the IPv4 address in dotted text (127.0.0.1 when null) and port; null,
 * logged, on failure. */
IpcServer *ipc_initServer(const char *address, int port);

/* Waits for input (only looks when poll is non-zero) and reads one event from a client: accepts
 * connections as they come, takes in every client's bytes as they arrive and returns as soon as one
 * frame is complete. Returns 1 with the event in *eventOut (the caller owns it); 0 when no event
 * was read: a stop request, a poll without a complete frame, a closed or refused connection, or
 * bytes that are no event; -errno on a failed wait or accept, or a client's read failure (that
 * client is dropped). *eventOut is null unless 1 is returned. */
int ipc_serverReadEvent(IpcServer *server, DMA_Event **eventOut, int poll);

/* Makes a waiting (or the next) ipc_serverReadEvent return 0 by writing one byte into the stop
 * pipe; 0, -errno, or -1 when the write failed without an error number. Any thread may call it. */
int ipc_serverStopRead(IpcServer *server);

/* Sends the event to every connected client. 1; 0 when no buffer could be allocated or the event
 * has no byte form; else the -errno of the last client that failed (a client that could not take a
 * byte for IPC_SEND_STALL_MS is dropped with -ETIMEDOUT). */
int ipc_serverPostUiEvent(IpcServer *server, const DMA_Event *event);

/* Accepts pending connections without waiting and returns the number of connected clients. */
int ipc_getNumberOfClients(IpcServer *server);

/* Closes the listening socket, the stop pipe and every client connection and releases the server;
 * null is ignored. */
void ipc_termServer(IpcServer *server);

/* ---- TCP event client ------------------------------------------------------------------------ */

/* A TCP connection to the IPv4 address in dotted text and port: the socket, or -1 (logged). */
int ipc_initClient(const char *address, int port);

/* Sends one event; 1, 0 when no buffer could be allocated or the event has no byte form, or -errno
 * (a send that would block included). */
int ipc_clientPostEvent(int socket, const DMA_Event *event);

/* Reads one event (with poll non-zero, returns 0 at once when no byte of the next frame is there).
 * 1 with the event in *eventOut; 0 when the connection closed or the bytes are no event; -EMSGSIZE
 * for a frame over the maximum length; else -errno. *eventOut is null unless 1 is returned. */
int ipc_clientReadUiEvent(int socket, DMA_Event **eventOut, int poll);

/* Closes a socket that is not negative and returns close's result; a negative argument is returned
 * as it is. */
int ipc_termClient(int socket);

#ifdef __cplusplus
}
#endif
