#!/usr/bin/env python3
# The scripted DM server of the end-to-end session tests (the docstring below tells how to use it).
"""A scripted DM server on 127.0.0.1 for the end-to-end session tests.

The server plays one scenario, a JSON file of steps. Every POST of a DM client message consumes
the next step: the message is decoded (WBXML through the independent codec's "wbxml2xml", XML as
it is), checked against the step's "expect" block (credentials, the "x-syncml-hmac" header, the
commands, every Status and Results the test names, Final), and answered with the step's "reply":
SyncML written as XML, made WBXML with "xml2wbxml -v 1.2" when the session speaks WBXML, carrying
the server's Cred or "x-syncml-hmac" made here with hashlib. Paths below /dl/ belong to the
download side (dm_server_dl.py, imported when present).

Every request, every check that failed and every nonce handed out goes to the log file, one line
each, which the C++ test reads:
    REQUEST <n> <method> <target> <content type> <length>   (target as in the request line)
    STEP <index> <name> ok            the step's checks all passed
    FAIL <index> <name>: <what>       a check failed (or a request came that no step expects)
    NONCE client <b64>                the nonce the server challenged the client with
    NONCE server <b64>                the nonce the client challenged the server with
    REPLY <index> <http status> <length> [<fault>]

Scenario keys (all optional unless said):
    encoding       "wbxml" (default) or "xml": how the server writes its replies
    version        "1.2" (default) or "1.1": SyncML 1.2 with DM/1.2, or SyncML 1.1 with DM/1.1
    auth           "md5" (default), "basic", "hmac" or "none": the client's and the server's scheme
    client         {"name", "secret", "nonce"}: the client's credentials; nonce is the Base64 of
                   the raw nonce bytes the client starts with
    server         {"name", "secret", "nonce"}: the server's, likewise
    download       handed to dm_server_dl.configure()
    steps          list of steps (required)
Step keys:
    name           shown in the log
    expect         {"final": bool, "cred": bool (valid Cred or header required; false: none
                   allowed), "credType": "syncml:auth-md5"..., "hmac": bool (under "hmac" the
                   header is required unless this is false),
                   "commands": [{"cmd": name, "data"?, "source"?, "target"?, "itemData"?,
                                 "count"?}],
                   "absent": [{"cmd": name, "data"?}] (commands that must not be there),
                   "statuses": [{"cmd", "cmdRef"?, "msgRef"?, "data"?, "targetRef"?,
                                 "sourceRef"?, "chal"?}],
                   "results": [{"source", "data"?}], "onlyStatuses": bool,
                   "hdrStatus": false (the message need not answer our SyncHdr; by default
                   every client message but its first must),
                   "secret": the client's secret for this message's credentials instead of the
                   scenario's (a client whose password changes from session to session),
                   "httpAuth": the exact value its HTTP Authorization header must have}
    reply          {"hdrStatus": code text or null (no Status for the client's header),
                    "chal": "md5" | "basic" | "hmac" (a challenge in that Status),
                    "nextNonce": Base64 text of the challenge's nonce (default: made up),
                    "cred": "valid" (default) | "wrong" | "none"  (the server's Cred, or its MAC
                    under HMAC), "body": XML of the commands after the header's Status, with the
                    place-holders {id} (the next CmdID), {msgRef}, {sessionId}, {serverUri},
                    {clientUri}, {base} ("http://127.0.0.1:<port>"), "final": bool (default
                    true), "pad": number of bytes of padding data (a Replace of ./Ext/Pad) to
                    outgrow the client's workspace,
                    "httpStatus": number (default 200; other than 200: no body),
                    "fault": "cut" (the body is cut in its middle and the connection closed),
                    "delayMs": milliseconds to wait before answering}
Beside the log the server keeps every client message: msg-<n>.xml (decoded), msg-<n>.raw (the
bytes as posted) and msg-<n>.hdr (its Content-Type, Accept, x-syncml-hmac and Authorization as
"Name: value").
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import re
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

# Tests write only below their own scratch directory: no byte-code cache beside the sources.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
try:
    import dm_server_dl  # the download side, when it is there
except ImportError:  # pragma: no cover - only while the download side is not written
    dm_server_dl = None

AUTH_NAMES = {
    "basic": "syncml:auth-basic",
    "md5": "syncml:auth-md5",
    "hmac": "syncml:auth-MAC",
}

XML_PROLOGUE = (
    '<?xml version="1.0"?>\n'
    '<!DOCTYPE SyncML PUBLIC "-//SYNCML//DTD SyncML 1.2//EN" '
    '"http://www.openmobilealliance.org/tech/DTD/OMA-TS-SyncML_RepPro_DTD-V1_2.dtd">\n'
)


XML_PROLOGUE_11 = (
    '<?xml version="1.0"?>\n'
    '<!DOCTYPE SyncML PUBLIC "-//SYNCML//DTD SyncML 1.1//EN" '
    '"http://www.syncml.org/docs/syncml_represent_v11_20020213.dtd">\n'
)


def b64(data):
    return base64.b64encode(data).decode("ascii")


def md5_credentials(name, secret, nonce):
    """B64(MD5(B64(MD5(name:secret)):nonce)), the nonce as raw bytes."""
    inner = b64(hashlib.md5(name.encode() + b":" + secret.encode()).digest())
    return b64(hashlib.md5(inner.encode() + b":" + nonce).digest())


def hmac_value(name, secret, nonce, body):
    """B64(MD5(B64(MD5(name:secret)):nonce:B64(MD5(body))))."""
    inner = b64(hashlib.md5(name.encode() + b":" + secret.encode()).digest())
    body_digest = b64(hashlib.md5(body).digest())
    return b64(hashlib.md5(inner.encode() + b":" + nonce + b":" + body_digest.encode()).digest())


def basic_credentials(name, secret):
    return b64(name.encode() + b":" + secret.encode())


def strip_namespaces(element):
    for e in element.iter():
        if isinstance(e.tag, str) and "}" in e.tag:
            e.tag = e.tag.split("}", 1)[1]
    return element


def text_of(element, path):
    found = element.find(path)
    if found is None:
        return None
    return "".join(found.itertext()).strip()


def parse_header_params(text):
    """The x-syncml-hmac parameters as a dict (values without their quotes)."""
    params = {}
    for m in re.finditer(r'(\w+)=("(?:[^"\\]|\\.)*"|[^,]*)', text):
        value = m.group(2).strip()
        if value.startswith('"') and value.endswith('"') and len(value) >= 2:
            value = value[1:-1]
        params[m.group(1).lower()] = value
    return params


def read_mb_uint(data, at):
    """A WBXML multi-byte integer at data[at]: its value and the position after it."""
    value = 0
    while True:
        if at >= len(data):
            raise ValueError("WBXML ends inside a number")
        byte = data[at]
        at += 1
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            return value, at


def opaque_payloads(data):
    """The payloads of every OPAQUE token of a WBXML document (SyncML uses no attributes)."""
    _, at = 1, 1                          # version
    public_id, at = read_mb_uint(data, at)
    if public_id == 0:
        _, at = read_mb_uint(data, at)    # its index in the string table
    _, at = read_mb_uint(data, at)        # charset
    table, at = read_mb_uint(data, at)
    at += table
    payloads = []
    while at < len(data):
        token = data[at]
        at += 1
        if token == 0x00:                 # SWITCH_PAGE
            at += 1
        elif token in (0x01,):            # END
            pass
        elif token == 0x03 or token in (0x40, 0x41, 0x42):  # STR_I, EXT_I_n
            end = data.index(0, at)
            at = end + 1
        elif token in (0x02, 0x83, 0x80, 0x81, 0x82):       # ENTITY, STR_T, EXT_T_n
            _, at = read_mb_uint(data, at)
        elif token == 0xC3:               # OPAQUE
            length, at = read_mb_uint(data, at)
            payloads.append(bytes(data[at:at + length]))
            at += length
        elif token in (0x04, 0x44, 0x84, 0xC4):             # LITERAL tags
            _, at = read_mb_uint(data, at)
        # every other byte is a tag (with or without content) or EXT_n: no operand
    return payloads


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def restore_opaque(xml_text, wbxml):
    """The codec writes opaque data as Base64; put back the text of every opaque payload that is
    text (the client's nonces, for one), so that the checks see what the client wrote."""
    for payload in opaque_payloads(wbxml):
        try:
            text = payload.decode("utf-8")
        except UnicodeDecodeError:
            continue
        if not text.isprintable():
            continue
        encoded = base64.b64encode(payload).decode("ascii")
        xml_text = xml_text.replace(">%s<" % encoded, ">%s<" % xml_escape(text))
    return xml_text


class Codec:
    """WBXML through the independent command-line codec, in a scratch directory of our own."""

    def __init__(self, workdir):
        self.dir = tempfile.mkdtemp(prefix="codec", dir=workdir)
        self.lock = threading.Lock()

    def _run(self, args, data, suffix_in, suffix_out):
        with self.lock:
            src = os.path.join(self.dir, "in" + suffix_in)
            dst = os.path.join(self.dir, "out" + suffix_out)
            with open(src, "wb") as f:
                f.write(data)
            if os.path.exists(dst):
                os.remove(dst)
            done = subprocess.run(args + ["-o", dst, src], capture_output=True)
            if done.returncode != 0 or not os.path.exists(dst):
                raise ValueError("%s failed: %s" % (args[0], done.stderr.decode(errors="replace")))
            with open(dst, "rb") as f:
                return f.read()

    def to_wbxml(self, xml_text):
        return self._run(["xml2wbxml", "-v", "1.2"], xml_text.encode("utf-8"), ".xml", ".wbxml")

    def to_xml(self, wbxml):
        return self._run(["wbxml2xml"], wbxml, ".wbxml", ".xml")


class Scenario:
    """The scenario's state across the requests: the steps, the nonces, the message numbers."""

    def __init__(self, spec, log_path, workdir):
        self.spec = spec
        self.steps = spec.get("steps", [])
        self.encoding = spec.get("encoding", "wbxml")
        self.version = spec.get("version", "1.2")  # "1.1": SyncML 1.1 and DM/1.1 (DM 1.1.2)
        self.auth = spec.get("auth", "md5")
        client = spec.get("client", {})
        server = spec.get("server", {})
        self.client_name = client.get("name", "")
        self.client_secret = client.get("secret", "")
        # The nonces the client may use: the one it holds, and one handed out with a challenge
        # that did not refuse it (the client may keep its nonce for the session then).
        self.client_nonces = [base64.b64decode(client.get("nonce", ""))]
        self.server_name = server.get("name", "")
        self.server_secret = server.get("secret", "")
        self.server_nonce = base64.b64decode(server.get("nonce", ""))
        self.next = 0
        self.requests = 0
        self.msg_id = 0
        self.nonce_counter = 0
        self.log_path = log_path
        self.workdir = workdir
        self.codec = Codec(workdir)
        self.lock = threading.Lock()
        self.port = 0

    def log(self, line):
        with open(self.log_path, "a", encoding="utf-8") as f:
            f.write(line.rstrip("\n") + "\n")

    def server_uri(self):
        return "http://127.0.0.1:%d/dm" % self.port

    # ---- checking what the client sent -------------------------------------------------------

    def check(self, step, root, body, headers):
        """The list of failed checks of one client message."""
        expect = step.get("expect", {})
        failures = []
        hdr = root.find("SyncHdr")
        sync_body = root.find("SyncBody")
        if hdr is None or sync_body is None:
            return ["no SyncHdr or SyncBody"]
        failures += self.check_credentials(expect, hdr, body, headers)
        if "httpAuth" in expect and headers.get("authorization") != expect["httpAuth"]:
            failures.append("Authorization %r, expected %r" % (headers.get("authorization"),
                                                                expect["httpAuth"]))
        commands = [c for c in sync_body if c.tag not in ("Final",)]
        final = sync_body.find("Final") is not None
        if "final" in expect and expect["final"] != final:
            failures.append("Final is %s, expected %s" % (final, expect["final"]))
        for want in expect.get("commands", []):
            found = [c for c in commands if self.command_matches(c, want)]
            count = want.get("count")
            if (count is None and not found) or (count is not None and len(found) != count):
                failures.append("command %s: found %d" % (json.dumps(want), len(found)))
        for want in expect.get("absent", []):
            if any(self.command_matches(c, want) for c in commands):
                failures.append("command present: %s" % json.dumps(want))
        statuses = [c for c in commands if c.tag == "Status"]
        # Every message after the client's first answers one of ours, so it carries a Status for
        # our SyncHdr (a first message sent again after a cut reply answers nothing).
        if (self.msg_id > 0 and text_of(hdr, "MsgID") != "1"
                and expect.get("hdrStatus", True)):
            refs = [str(n) for n in range(1, self.msg_id + 1)]
            if not any(text_of(s, "Cmd") == "SyncHdr" and text_of(s, "CmdRef") == "0"
                       and text_of(s, "MsgRef") in refs for s in statuses):
                failures.append("no Status for the server's SyncHdr")
        for want in expect.get("statuses", []):
            if not any(self.status_matches(s, want) for s in statuses):
                failures.append("no Status %s (have %s)" % (json.dumps(want),
                                                            self.describe_statuses(statuses)))
        results = [c for c in commands if c.tag == "Results"]
        for want in expect.get("results", []):
            if not any(self.results_match(r, want) for r in results):
                failures.append("no Results %s" % json.dumps(want))
        if expect.get("onlyStatuses") and any(c.tag != "Status" for c in commands):
            failures.append("commands besides Statuses: %s" % [c.tag for c in commands])
        self.take_client_challenge(statuses)
        return failures

    def check_credentials(self, expect, hdr, body, headers):
        failures = []
        secret = expect.get("secret", self.client_secret)
        cred = hdr.find("Cred")
        if self.auth == "hmac":
            header = headers.get("x-syncml-hmac")
            # Under HMAC every request carries the header, unless the step says otherwise.
            if expect.get("hmac", expect.get("cred", True)):
                if header is None:
                    return ["no x-syncml-hmac header"]
                params = parse_header_params(header)
                wants = [hmac_value(self.client_name, secret, n, body)
                         for n in self.client_nonces]
                want = wants[0] if len(wants) == 1 else wants
                if params.get("algorithm", "MD5") != "MD5":
                    failures.append("algorithm %s" % params.get("algorithm"))
                if params.get("username") != self.client_name:
                    failures.append("username %r" % params.get("username"))
                if params.get("mac") not in wants:
                    failures.append("mac %r, expected %r" % (params.get("mac"), want))
            if cred is not None:
                failures.append("a Cred under HMAC")
            return failures
        if "cred" not in expect:
            return failures
        if not expect["cred"]:
            if cred is not None:
                failures.append("a Cred where none is expected")
            return failures
        if cred is None:
            return ["no Cred"]
        kind = text_of(cred, "Meta/Type")
        data = text_of(cred, "Data") or ""
        want_type = expect.get("credType", AUTH_NAMES.get(self.auth))
        if kind != want_type:
            failures.append("Cred type %r, expected %r" % (kind, want_type))
        if self.auth == "basic":
            want = basic_credentials(self.client_name, secret)
        else:
            want = [md5_credentials(self.client_name, secret, n)
                    for n in self.client_nonces]
        wants = want if isinstance(want, list) else [want]
        if data not in wants:
            failures.append("Cred data %r, expected one of %r (nonces %s)"
                            % (data, wants, [b64(n) for n in self.client_nonces]))
        return failures

    def take_client_challenge(self, statuses):
        """A Chal in the Status of our header hands us a new server nonce."""
        for s in statuses:
            if text_of(s, "Cmd") != "SyncHdr":
                continue
            nonce = text_of(s, "Chal/Meta/NextNonce")
            if nonce:
                self.server_nonce = base64.b64decode(nonce)
                self.log("NONCE server %s" % nonce)

    @staticmethod
    def command_matches(command, want):
        if command.tag != want.get("cmd"):
            return False
        if "data" in want and text_of(command, "Data") != want["data"]:
            return False
        items = command.findall("Item")
        for key, path in (("source", "Source/LocURI"), ("target", "Target/LocURI"),
                          ("itemData", "Data")):
            if key in want and not any(text_of(i, path) == want[key] for i in items):
                return False
        return True

    @staticmethod
    def status_matches(status, want):
        for key, path in (("cmd", "Cmd"), ("cmdRef", "CmdRef"), ("data", "Data"),
                          ("msgRef", "MsgRef"), ("targetRef", "TargetRef"),
                          ("sourceRef", "SourceRef")):
            if key in want and text_of(status, path) != str(want[key]):
                return False
        if "chal" in want:
            chal = text_of(status, "Chal/Meta/Type")
            if chal != AUTH_NAMES.get(want["chal"], want["chal"]):
                return False
        return True

    @staticmethod
    def describe_statuses(statuses):
        return ", ".join("%s/%s=%s" % (text_of(s, "Cmd"), text_of(s, "CmdRef"), text_of(s, "Data"))
                         for s in statuses)

    @staticmethod
    def results_match(results, want):
        for item in results.findall("Item"):
            if text_of(item, "Source/LocURI") != want.get("source"):
                continue
            if "data" in want and text_of(item, "Data") != want["data"]:
                continue
            return True
        return False

    # ---- writing the reply -------------------------------------------------------------------

    def new_nonce(self):
        self.nonce_counter += 1
        return hashlib.md5(b"server-challenge-%d" % self.nonce_counter).digest()[:12]

    def reply_xml(self, step, hdr):
        reply = step.get("reply", {})
        self.msg_id += 1
        client_uri = text_of(hdr, "Source/LocURI") or ""
        values = {
            "msgRef": text_of(hdr, "MsgID") or "1",
            "sessionId": text_of(hdr, "SessionID") or "1",
            "serverUri": self.server_uri(),
            "clientUri": client_uri,
            "base": "http://127.0.0.1:%d" % self.port,
        }
        cred = ""
        how = reply.get("cred", "valid")
        if self.auth in ("md5", "basic") and how != "none":
            if self.auth == "basic":
                data = basic_credentials(self.server_name, self.server_secret)
            else:
                data = md5_credentials(self.server_name, self.server_secret, self.server_nonce)
            if how == "wrong":
                data = md5_credentials(self.server_name, "not-the-secret", self.server_nonce)
            cred = ("<Cred><Meta><Format xmlns=\"syncml:metinf\">b64</Format>"
                    "<Type xmlns=\"syncml:metinf\">%s</Type></Meta><Data>%s</Data></Cred>"
                    % (AUTH_NAMES[self.auth], data))
        v = self.version
        prologue = XML_PROLOGUE if v == "1.2" else XML_PROLOGUE_11
        out = [prologue, '<SyncML xmlns="SYNCML:SYNCML%s"><SyncHdr><VerDTD>%s</VerDTD>'
               "<VerProto>DM/%s</VerProto><SessionID>%s</SessionID><MsgID>%d</MsgID>"
               "<Target><LocURI>%s</LocURI></Target><Source><LocURI>%s</LocURI></Source>%s"
               "</SyncHdr><SyncBody>" % (v, v, v, values["sessionId"], self.msg_id, client_uri,
                                         self.server_uri(), cred)]
        cmd_id = 1
        code = reply.get("hdrStatus", "200")
        if code is not None:
            chal = ""
            if reply.get("chal"):
                kind = reply["chal"]
                nonce_xml = ""
                if kind in ("md5", "hmac"):
                    nonce_text = reply.get("nextNonce") or b64(self.new_nonce())
                    if code in ("401", "407"):
                        self.client_nonces = [base64.b64decode(nonce_text)]
                    else:
                        self.client_nonces = self.client_nonces[-1:] + [
                            base64.b64decode(nonce_text)]
                    self.log("NONCE client %s" % nonce_text)
                    nonce_xml = "<NextNonce xmlns=\"syncml:metinf\">%s</NextNonce>" % nonce_text
                chal = ("<Chal><Meta><Format xmlns=\"syncml:metinf\">b64</Format>"
                        "<Type xmlns=\"syncml:metinf\">%s</Type>%s</Meta></Chal>"
                        % (AUTH_NAMES[kind], nonce_xml))
            out.append("<Status><CmdID>1</CmdID><MsgRef>%s</MsgRef><CmdRef>0</CmdRef>"
                       "<Cmd>SyncHdr</Cmd><TargetRef>%s</TargetRef><SourceRef>%s</SourceRef>%s"
                       "<Data>%s</Data></Status>" % (values["msgRef"], self.server_uri(),
                                                     client_uri, chal, code))
            cmd_id = 2
        body = reply.get("body", "")
        for key, value in values.items():
            body = body.replace("{" + key + "}", value)
        while "{id}" in body:
            body = body.replace("{id}", str(cmd_id), 1)
            cmd_id += 1
        out.append(body)
        pad = reply.get("pad", 0)
        if pad:
            out.append("<Replace><CmdID>%d</CmdID><Item><Target><LocURI>./Ext/Pad</LocURI>"
                       "</Target><Data>%s</Data></Item></Replace>" % (cmd_id, "p" * pad))
        if reply.get("final", True):
            out.append("<Final/>")
        out.append("</SyncBody></SyncML>\n")
        return "".join(out)

    # ---- one request -------------------------------------------------------------------------

    def decode(self, body, content_type):
        if "wbxml" in content_type:
            text = self.codec.to_xml(body).decode("utf-8", errors="replace")
            text = restore_opaque(text, body)
        else:
            text = body.decode("utf-8", errors="replace")
            if text[:1].isspace() and text.lstrip().startswith("<?xml"):
                # Refused as a fault, but read on, so that the rest of the run still shows.
                self.log("FAIL %d -: the XML declaration is not at the start of the message"
                         % self.next)
                text = text.lstrip()
        # The parser needs no document type; the codec writes one with a public id only.
        text = re.sub(r"<!DOCTYPE[^>]*>", "", text)
        return text, strip_namespaces(ET.fromstring(text))

    def handle_post(self, body, headers, target):
        """The HTTP status, the extra headers, the reply bytes and the fault of one client message."""
        with self.lock:
            self.requests += 1
            n = self.requests
            content_type = headers.get("content-type", "")
            self.log("REQUEST %d POST %s %s %d" % (n, target, content_type, len(body)))
            index = self.next
            if index >= len(self.steps):
                self.log("FAIL %d -: a request that no step expects" % index)
                return 404, {}, b"", None, 0
            step = self.steps[index]
            self.next += 1
            name = step.get("name", str(index))
            try:
                text, root = self.decode(body, content_type)
            except (ValueError, ET.ParseError) as e:
                self.keep_message(n, "", body, headers)
                self.log("FAIL %d %s: the message does not decode: %s" % (index, name, e))
                return 500, {}, b"", None, 0
            self.keep_message(n, text, body, headers)
            failures = self.check(step, root, body, headers)
            for failure in failures:
                self.log("FAIL %d %s: %s" % (index, name, failure))
            if not failures:
                self.log("STEP %d %s ok" % (index, name))
            return self.reply(step, root.find("SyncHdr"), index)

    def keep_message(self, n, text, body, headers):
        """The decoded message, its exact bytes and the headers that matter, for replays."""
        base = os.path.join(os.path.dirname(self.log_path), "msg-%d" % n)
        with open(base + ".xml", "w", encoding="utf-8") as f:
            f.write(text)
        with open(base + ".raw", "wb") as f:
            f.write(body)
        with open(base + ".hdr", "w", encoding="utf-8") as f:
            for name in ("Content-Type", "Accept", "x-syncml-hmac", "Authorization"):
                if name.lower() in headers:
                    f.write("%s: %s\n" % (name, headers[name.lower()]))

    def reply(self, step, hdr, index):
        reply = step.get("reply", {})
        status = reply.get("httpStatus", 200)
        fault = reply.get("fault")
        delay = reply.get("delayMs", 0)
        if status != 200:
            self.log("REPLY %d %d 0" % (index, status))
            return status, {}, b"", fault, delay
        xml_text = self.reply_xml(step, hdr)
        data = self.codec.to_wbxml(xml_text) if self.encoding == "wbxml" else xml_text.encode()
        extra = {"Content-Type": "application/vnd.syncml.dm+%s" % self.encoding}
        how = reply.get("cred", "valid")
        if self.auth == "hmac" and how != "none":
            secret = self.server_secret if how == "valid" else "not-the-secret"
            mac = hmac_value(self.server_name, secret, self.server_nonce, data)
            extra["x-syncml-hmac"] = 'algorithm=MD5, username="%s", mac=%s' % (self.server_name,
                                                                                mac)
        self.log("REPLY %d 200 %d%s" % (index, len(data), " " + fault if fault else ""))
        return 200, extra, data, fault, delay


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    scenario = None  # set by main()

    def log_message(self, *args):  # the scenario log is ours; keep stderr quiet
        pass

    def download(self):
        return dm_server_dl is not None and dm_server_dl.handle(self)

    def do_GET(self):
        if not self.download():
            self.send_error(404)

    def do_HEAD(self):
        if not self.download():
            self.send_error(404)

    def do_POST(self):
        if self.download():
            return
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        headers = {k.lower(): v for k, v in self.headers.items()}
        status, extra, data, fault, delay = self.scenario.handle_post(body, headers, self.path)
        if delay:
            time.sleep(delay / 1000.0)
        self.send_response(status)
        for key, value in extra.items():
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        if fault == "cut":
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(data)
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scenario", required=True, help="the scenario's JSON file")
    parser.add_argument("--log", required=True, help="the log file (appended to)")
    args = parser.parse_args()
    with open(args.scenario, encoding="utf-8") as f:
        spec = json.load(f)
    workdir = os.path.dirname(os.path.abspath(args.log))
    scenario = Scenario(spec, args.log, workdir)
    if dm_server_dl is not None and hasattr(dm_server_dl, "configure"):
        dm_server_dl.configure(spec.get("download", {}))
    Handler.scenario = scenario
    server = Server(("127.0.0.1", 0), Handler)
    scenario.port = server.server_address[1]
    print("PORT %d" % scenario.port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
