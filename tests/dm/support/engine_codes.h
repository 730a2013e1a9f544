// The device-management engine's result values, as the system documents them, for tests to compare
// against. They are written out here, not taken from the engine's own header, so that a code whose
// value changes in the engine still fails the tests that expect the documented one.
//
// The values are plain `int`s, as the literals they replace were, so every comparison keeps the
// same types and meaning. A test opens them with `using namespace tavi::test::dm::codes;`.
#pragma once

namespace tavi::test::dm::codes {

inline constexpr int kQxaOk = 0x0000;
inline constexpr int kQxaFailure = 0x0010;         // general failure or bad value; entry not found
inline constexpr int kQxaNoMemory = 0x0011;        // out of memory
inline constexpr int kQxaNoContext = 0x0012;       // missing context or object
inline constexpr int kQxaBusy = 0x0013;            // busy or invalid toolkit call
inline constexpr int kQxaNoStorageBlock = 0x0020;  // no such storage block
inline constexpr int kQxaBadBlockSize = 0x0021;    // size 0 or more bytes than held
inline constexpr int kQxaBadWorkspace = 0x0022;    // workspace not valid

// The message toolkit and its encoders.
inline constexpr int kQxaNoInstance = 0x1002;         // no such toolkit instance or open message
inline constexpr int kQxaToolkitNoCallback = 0x1003;  // callback missing
inline constexpr int kQxaAlreadyStarted = 0x1004;     // toolkit already started
inline constexpr int kQxaElementMissing = 0x2001;     // required element missing
inline constexpr int kQxaWorkspaceFull = 0x2002;      // workspace full
inline constexpr int kQxaBadPcdata = 0x2003;          // malformed PCDATA
inline constexpr int kQxaUnknownEncoding = 0x2007;    // unknown encoding
inline constexpr int kQxaUnexpectedToken = 0x2008;    // unexpected token or element
inline constexpr int kQxaBadWbxmlVersion = 0x200A;    // unsupported WBXML version
inline constexpr int kQxaBadElement = 0x200B;         // unexpected or missing element
inline constexpr int kQxaBadElementContent = 0x200C;  // malformed element content
inline constexpr int kQxaStringTableRange = 0x200E;   // reference outside the string table
inline constexpr int kQxaUnknownNamespace = 0x2011;   // unknown XML namespace
inline constexpr int kQxaMessageCut = 0x2012;         // message ends inside a token
inline constexpr int kQxaBadXmlMarkup = 0x2013;       // malformed XML markup
inline constexpr int kQxaNoSubdocCodec = 0x2016;      // sub-document without reader or writer
inline constexpr int kQxaPrefixMismatch = 0x2017;     // XML namespace prefix mismatch
inline constexpr int kQxaNoFreeWorkspace = 0x3001;    // no free workspace

// The tree, storage and session.
inline constexpr int kQxaBufferTooSmall = 0x6000;       // the needed size is returned
inline constexpr int kQxaBadArgument = 0x6001;          // invalid argument or malformed input
inline constexpr int kQxaNodeMissing = 0x6003;          // node not found
inline constexpr int kQxaWrongNodeKind = 0x6005;        // wrong node kind or value
inline constexpr int kQxaNotLeaf = 0x6006;              // not a leaf
inline constexpr int kQxaNotAllowed = 0x6007;           // unknown property, or item fields refused
inline constexpr int kQxaOperationRefused = 0x6009;     // duplicate key; access type refused
inline constexpr int kQxaEndedByEngine = 0x600A;        // session or download ended by the engine
inline constexpr int kQxaLargeObjectBuffered = 0x600C;  // buffered instead of stored directly
inline constexpr int kQxaStorageRead = 0x600F;          // storage read failure
inline constexpr int kQxaStorageWrite = 0x6010;         // storage write failure
inline constexpr int kQxaHttpAuth = 0x6011;             // HTTP 401 or 407
inline constexpr int kQxaStorageOpen = 0x6016;          // storage open failure
inline constexpr int kQxaStorageCommit = 0x6017;        // storage commit failure
inline constexpr int kQxaQueueEmpty = 0x6100;           // queue empty
inline constexpr int kQxaNoHeader = 0x6101;             // server message without its header
inline constexpr int kQxaNoHeaderStatus = 0x6102;       // no Status for the client's header
inline constexpr int kQxaNotSupported = 0x6103;         // optional feature not supported
inline constexpr int kQxaServerAbort = 0x610B;          // session aborted by the server
inline constexpr int kQxaItemStatusSet = 0x610C;        // item status already set (large object)
inline constexpr int kQxaCommandFailed = 0x610E;        // client command reported failed
inline constexpr int kQxaBadNotification = 0x6200;      // malformed notification
inline constexpr int kQxaBootAuthFirst = 0x6202;        // bootstrap authentication failures ...
inline constexpr int kQxaBootAuthLast = 0x6209;         // ... up to this one
inline constexpr int kQxaTriggerNotHandled = 0x6210;    // trigger type not handled
inline constexpr int kQxaBootstrapDisabled = 0x6212;    // bootstrap disabled
inline constexpr int kQxaPackageTooLarge = 0x6214;      // update package over the package limit

// Communication and downloads.
inline constexpr int kQxaNoHost = 0x6300;             // no host in URL
inline constexpr int kQxaTransportFatal = 0x6302;     // fatal transport failure
inline constexpr int kQxaCommNonFatalFirst = 0x6303;  // non-fatal communication errors ...
inline constexpr int kQxaCommNonFatalLast = 0x633F;   // ... up to this one
inline constexpr int kQxaHttpNotFound = 0x6306;       // HTTP 404
inline constexpr int kQxaHttpFailed = 0x6340;         // other failed HTTP exchange
inline constexpr int kQxaNoCallback = 0x6401;         // callback missing
inline constexpr int kQxaStorageFailure = 0x6402;     // storage failure
inline constexpr int kQxaCancelled = 0x6404;          // cancelled
inline constexpr int kQxaBadRedirect = 0x6406;        // unusable redirect
inline constexpr int kQxaBadDescriptor = 0x6407;      // unusable download descriptor
inline constexpr int kQxaNotHandled = 0x6500;         // not ready or not handled

// The registry and the platform.
inline constexpr int kQxaRegistryNotFound = 0x8001;  // registry value not found
inline constexpr int kQxaIndexRange = 0x8003;        // index out of range or empty map
inline constexpr int kQxaSeekFailed = 0x8005;        // file seek failure

}  // namespace tavi::test::dm::codes
