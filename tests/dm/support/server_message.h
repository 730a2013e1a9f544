// Server messages for session tests, fuzz targets and benchmarks, described as plain records and
// written three ways: by the toolkit's command writers in WBXML or XML, by hand as XML text (a
// writer of its own, independent of the toolkit's encoder), and that XML converted to WBXML by
// the independent codec's command-line tool ("xml2wbxml -v 1.2", with or without string table).
//
// Also the fifty-command server message that every decoding of the session must agree on: a
// SyncHdr with Cred, RespURI and MaxMsgSize, and Adds, Replaces, Deletes, Execs, Copies, Gets, an
// Alert, a Status with a challenge, an Atomic, a Sequence and a TNDS Add over the tree of
// session_tree.h (what each one must get is written beside it in server_message.cc).
//
// Part of tavi_dm_test_support; no GoogleTest. Names: tavi::test::dm::ServerMessage and its
// records, writeWithToolkit, writeXmlByHand, convertXmlToWbxml, fiftyCommandMessage,
// fiftyCommandBytes, and decodeRecords (the decoded records as text, to compare decodings).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavi::test::dm {

using Bytes = std::vector<uint8_t>;

// Meta information (MetInf) of a header, command, item or challenge; empty texts and zero
// numbers are left out.
struct Meta {
    std::string type;
    std::string format;
    std::string mark;
    std::string nextNonce;
    uint32_t size = 0;
    uint32_t maxMsgSize = 0;
    uint32_t maxObjSize = 0;
};

// One node of a TNDS tree carried as an item's data (a MgmtTree document).
struct TndsNode {
    std::string name;
    std::string path;
    std::string format;  // "node", "chr", ... (empty: none)
    std::string type;
    std::string acl;
    std::string value;
    bool hasValue = false;
    std::vector<TndsNode> children;
};

struct Item {
    std::string target;  // Target LocURI (empty: no Target)
    std::string targetName;
    std::string source;  // Source LocURI (empty: no Source)
    std::string sourceName;
    std::optional<Meta> meta;
    std::optional<std::string> data;  // Data as text (opaque bytes allowed)
    // Non-empty: the Data is a MgmtTree of these nodes, as XML text (give the item the Meta Type
    // "application/vnd.syncml.dmtnds+xml" and Format "xml"), or with tndsInline as the tree's own
    // elements inside Data.
    std::vector<TndsNode> tnds;
    bool tndsInline = false;
    bool moreData = false;
};

enum class CmdKind {
    Add,
    Alert,
    AtomicStart,
    AtomicEnd,
    Copy,
    Delete,
    Exec,
    Get,
    Map,
    Put,
    Replace,
    Results,
    Search,
    SequenceStart,
    SequenceEnd,
    Status,
    SyncStart,
    SyncEnd,
};

struct Command {
    CmdKind kind = CmdKind::Add;
    std::string cmdId;  // empty: numbered in message order by the writers
    bool noResp = false;
    std::optional<Meta> meta;
    std::vector<Item> items;                // Exec takes the first only
    uint32_t alertCode = 0;                 // Alert
    std::optional<std::string> correlator;  // Alert, Exec
    // Status and Results.
    std::string msgRef;
    std::string cmdRef;
    std::string cmd;  // Status: the name of the command answered
    std::string targetRef;
    std::string sourceRef;
    uint32_t statusCode = 0;
    std::optional<Meta> chal;  // Status: a challenge with this meta
    // Sync, Map and Search.
    std::string target;
    std::string source;
};

struct Header {
    std::string verDtd = "1.2";
    std::string verProto = "DM/1.2";
    std::string sessionId;
    std::string msgId = "1";
    std::string target;  // Target LocURI: the device id
    std::string source;  // Source LocURI: the server
    std::string sourceName;
    std::string respUri;
    std::optional<Meta> credMeta;  // Cred: present when credMeta or credData is
    std::optional<std::string> credData;
    std::optional<Meta> meta;  // MaxMsgSize, MaxObjSize
    bool noResp = false;
};

struct ServerMessage {
    Header header;
    std::vector<Command> commands;
    bool final = true;
};

// A header as the session of session_tree.h expects it from its server: session id, MsgID 1,
// Target the device id, Source the server URI; no Cred, no RespURI, no Meta.
Header sessionHeader();

// Short constructors for the common commands.
Item leafItem(const std::string &target, const std::string &data,
              const std::string &format = "chr");
Item targetItem(const std::string &target);
Command command(CmdKind kind, std::vector<Item> items = {});

// The message in WBXML or XML as the toolkit's command writers write it (SyncML 1.2). Starts the
// toolkit when none is running (and stops it again), so it needs only the engine's configuration
// store (QXA_create). Empty when a writer failed.
Bytes writeWithToolkit(const ServerMessage &message, bool wbxml);

// A MgmtTree document of the nodes as XML text (DM-DDF 1.2).
std::string tndsDocument(const std::vector<TndsNode> &nodes);

// The message as XML text written by hand, element by element.
std::string writeXmlByHand(const ServerMessage &message);

// The XML converted by "xml2wbxml -v 1.2" (with "-n": no string table), run in a temporary
// directory. Empty when the tool is missing or fails.
Bytes convertXmlToWbxml(const std::string &xml, bool stringTable);

// The Meta Type of a TNDS tree sent as XML text, and the Type the converter puts in its place
// (without encoding the text): the one difference between the converted forms and the others.
inline constexpr char kTndsXmlType[] = "application/vnd.syncml.dmtnds+xml";
inline constexpr char kConvertedTndsType[] = "application/vnd.syncml.dmtnds+wbxml";

// The fifty-command message; withGet false leaves out the Gets (the benchmark's form).
ServerMessage fiftyCommandMessage(bool withGet = true);

// Smaller server messages over the same tree, each showing one path of the session: large-object
// chunks (plain and base64), a failing server Status, a server abort, a user-interaction alert,
// groupings opened inside groupings, a header the session must refuse, Gets with attributes.
struct NamedMessage {
    std::string name;
    ServerMessage message;
};
std::vector<NamedMessage> smallServerMessages();

enum class Form { ToolkitWbxml, ToolkitXml, ConvertedWithStringTable, ConvertedWithoutStringTable };
inline constexpr Form kAllForms[] = {Form::ToolkitWbxml, Form::ToolkitXml,
                                     Form::ConvertedWithStringTable,
                                     Form::ConvertedWithoutStringTable};
const char *formName(Form form);
// Any message in one of the four forms.
Bytes messageBytes(const ServerMessage &message, Form form);
// The fifty-command message in one of the four forms.
Bytes fiftyCommandBytes(Form form, bool withGet = true);

// Decodes the bytes (WBXML or XML by the first byte) with the toolkit into callbacks that print
// every record they receive as one line of text and free it; the lines of the whole message, or
// the decoder's failure as the last line ("error 0x....").
std::vector<std::string> decodeRecords(const Bytes &message);

}  // namespace tavi::test::dm
