#!/usr/bin/env python3
# The WSP push of a DM notification for the end-to-end tests (signed with hashlib).
"""Builds the push that starts a server-initiated DM session, as the test server would send it.

A DM notification package (the 16-byte MD5 digest, the trigger header with version, UI mode,
initiator and session id, the server identifier and an optional vendor body) signed with the
account's server password and nonce, and the connectionless WSP Push PDU that carries it to the
phone (content type application/vnd.syncml.notification, X-Wap-Application-Id syncml.dm). The
digest is computed here with hashlib, independently of the engine's own MD5.

Importable (notification(), wsp_push()) by the scripted server and runnable from a test:

    dm_push.py --server-id ID --password PW [--nonce-hex HEX] [--session-id N] [--ui-mode M]
               [--body TEXT] [--bare]

prints the push (or, with --bare, the package alone) as one line of hexadecimal digits.
"""

import argparse
import base64
import hashlib
import sys

# WSP well-known content type 0x44 (application/vnd.syncml.notification) as a short integer.
CONTENT_TYPE_NOTIFICATION = 0xC4
# X-Wap-Application-Id field code and the DM application id 7 (x-wap-application:syncml.dm).
HEADER_APPLICATION_ID = 0xAF
APPLICATION_ID_DM = 0x07
# WSP PDU type of a Push.
PDU_PUSH = 0x06


def _md5(data):
    return hashlib.md5(data).digest()


def _b64(data):
    return base64.b64encode(data)


def trigger_header(server_id, session_id, version=12, ui_mode=0, initiator=1):
    """The package from offset 16 up to the body: version, flags, session id, server id."""
    if not 0 <= version < 1024 or not 0 <= ui_mode < 4 or not 0 <= session_id < 65536:
        raise ValueError("field out of range")
    if len(server_id) > 255:
        raise ValueError("server identifier longer than 255 bytes")
    b16 = (version >> 2) & 0xFF
    b17 = ((version & 0x3) << 6) | (ui_mode << 4) | ((initiator & 1) << 3)
    return (bytes([b16, b17, 0, 0, 0]) + session_id.to_bytes(2, "big") +
            bytes([len(server_id)]) + server_id)


def digest(server_id, password, nonce, tail):
    """MD5(B64(MD5(id ":" password)) ":" nonce ":" B64(MD5(tail))), tail from offset 16 on."""
    server_hash = _b64(_md5(server_id + b":" + password))
    trigger_hash = _b64(_md5(tail))
    return _md5(server_hash + b":" + nonce + b":" + trigger_hash)


def notification(server_id, password, nonce=b"\0\0\0\0", session_id=1, version=12, ui_mode=0,
                 initiator=1, body=b""):
    """A signed notification package. Text arguments are taken as UTF-8."""
    server_id, password, nonce, body = (x.encode() if isinstance(x, str) else x
                                        for x in (server_id, password, nonce, body))
    tail = trigger_header(server_id, session_id, version, ui_mode, initiator) + body
    return digest(server_id, password, nonce, tail) + tail


def wsp_push(package, transaction_id=1, content_type=CONTENT_TYPE_NOTIFICATION,
             application_id=APPLICATION_ID_DM):
    """A WSP Push PDU with the package as body: content type and X-Wap-Application-Id."""
    headers = bytes([content_type, HEADER_APPLICATION_ID, 0x80 | application_id])
    return bytes([transaction_id & 0xFF, PDU_PUSH, len(headers)]) + headers + package


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server-id", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--nonce-hex", default="00000000")
    parser.add_argument("--session-id", type=lambda s: int(s, 0), default=1)
    parser.add_argument("--ui-mode", type=int, default=0)
    parser.add_argument("--version", type=int, default=12)
    parser.add_argument("--body", default="")
    parser.add_argument("--content-type", type=lambda s: int(s, 0),
                        default=CONTENT_TYPE_NOTIFICATION)
    parser.add_argument("--bare", action="store_true", help="the package without the push")
    args = parser.parse_args(argv)
    package = notification(args.server_id, args.password, bytes.fromhex(args.nonce_hex),
                           args.session_id, args.version, args.ui_mode, 1, args.body)
    out = package if args.bare else wsp_push(package, content_type=args.content_type)
    sys.stdout.write(out.hex() + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
