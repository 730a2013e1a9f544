#!/usr/bin/env python3
# The download side of the scripted test server (descriptors, objects, install notify below /dl/).
"""The download side of the scripted test server: download descriptors, objects and the
install-notify URI, served below the path /dl/ on 127.0.0.1.

Two ways to run it:
  * inside dm_server.py: that server imports this module, calls configure(spec["download"]) once
    and, first thing in do_GET/do_HEAD/do_POST, handle(self); handle() serves every path that
    starts with "/dl/" and returns True, and returns False (touching nothing) for any other path.
  * standalone: python3 dm_server_dl.py CONFIG.json  -> prints "PORT <n>" and serves until killed.

Configuration (a dict; every key optional):
    log            path of a file that gets one line per request and per install notify (below)
    objects        {name: object}; an object is served at /dl/obj/<name>:
        file         path of the object's bytes (read in slices, never held whole), or
        seed, size   made-up bytes: the first size bytes of the SHA-256 counter stream of seed
        type         Content-Type of the object response (default "application/octet-stream";
                     null: no Content-Type)
        etag         ETag header (default "\"<name>-1\""; null: none)
        lastModified Last-Modified header (default "Wed, 16 Dec 2026 10:00:00 GMT"; null: none)
        chunked      answer GETs with Transfer-Encoding chunked (default false)
        contentLength  a wrong Content-Length to announce on full GETs and HEADs
        headLength   false: a HEAD answer without Content-Length (default true)
        cutAfter     cut the first "cuts" (default 1) GETs after this many body bytes (the header
                     announces the whole length; the connection is then closed)
        cutPercent   the same, as a percentage of the object size
        stallMs      with a cut: wait this long after the cut's last byte before closing
        hold         with a cut: log the request as soon as the cut's last byte is out (its line
                     ends in " held"), then keep the connection until the client closes it (at most
                     stallMs when that is set)
        onRange      "honour" (default: a Range whose If-Range matches the ETag or Last-Modified
                     gets 206, else 200 whole), "ignore" (200 whole), "412" (412 Precondition
                     Failed); "onRangeTimes" limits how often "ignore"/"412" applies (default 1)
        delayMs      wait this long before each object answer
    descriptors   {name: descriptor}; served at /dl/dd/<name> (and through a 302 at
                  /dl/redirect/dd/<name>):
        object       the object's name (default: the descriptor's name)
        type         the descriptor's <type> (default: the object's type)
        size         the descriptor's <size> (default: the object's size; null: none)
        ddVersion    <DDVersion> (default "1.0"; null: none)
        installNotify  false: no <installNotifyURI> (default true: /dl/notify/<name>)
        objectPath   path of <objectURI> (default /dl/obj/<object>)
        contentType  Content-Type of the descriptor (default "application/vnd.oma.dd+xml")
        extra        XML text put before </media>
        raw          the whole descriptor text instead ("{base}" is replaced by http://host:port)
    notifyStatus  HTTP status of the install-notify answer (default 200)

Every URL in a descriptor starts with "http://" and the Host the request came to.

Log lines (and the same dicts in the module list `requests`):
    DL <method> <path> range=<v> ifrange=<v> ifmatch=<v> accept=<v> headers=<names> status=<n>
       sent=<body bytes written>
    NOTIFY <path> <body>
Values are URL-quoted ("-" when absent); headers is the comma-separated list of the request's
header names in arrival order.
"""

import hashlib
import http.server
import json
import os
import select
import socketserver
import sys
import threading
import time
import urllib.parse

DD_NAMESPACE = "http://www.openmobilealliance.org/xmlns/dd"
DEFAULT_LAST_MODIFIED = "Wed, 16 Dec 2026 10:00:00 GMT"

_lock = threading.Lock()
_config = {}
_state = {}
requests = []


def configure(config):
    """Replaces the configuration and forgets the request log and the fault counters."""
    global _config
    with _lock:
        _config = dict(config or {})
        _state.clear()
        del requests[:]


def object_bytes(name, start=0, end=None):
    """Bytes [start, end) of the named object."""
    obj = _config.get("objects", {})[name]
    size = object_size(name)
    end = size if end is None else min(end, size)
    if start >= end:
        return b""
    if "file" in obj:
        with open(obj["file"], "rb") as f:
            f.seek(start)
            return f.read(end - start)
    return _seeded(obj.get("seed", 0), size)[start:end]


def object_size(name):
    obj = _config.get("objects", {})[name]
    if "file" in obj:
        return os.path.getsize(obj["file"])
    return int(obj.get("size", 0))


def object_sha256(name):
    """Hex SHA-256 of the named object (for the tests' comparison)."""
    digest = hashlib.sha256()
    size = object_size(name)
    step = 1 << 20
    for at in range(0, size, step):
        digest.update(object_bytes(name, at, at + step))
    return digest.hexdigest()


_seed_cache = {}


def _seeded(seed, size):
    key = (seed, size)
    if key not in _seed_cache:
        out = bytearray()
        counter = 0
        while len(out) < size:
            out += hashlib.sha256(b"%d:%d" % (seed, counter)).digest()
            counter += 1
        _seed_cache[key] = bytes(out[:size])
    return _seed_cache[key]


def _quote(value):
    return "-" if value is None else urllib.parse.quote(value, safe="*/:=,;")


def _log(entry, line):
    requests.append(entry)
    path = _config.get("log")
    if path:
        with open(path, "a") as f:
            f.write(line + "\n")


def _log_request(handler, status, sent, suffix=""):
    h = handler.headers
    entry = {
        "method": handler.command,
        "path": handler.path,
        "range": h.get("Range"),
        "ifrange": h.get("If-Range"),
        "ifmatch": h.get("If-Match"),
        "accept": h.get("Accept"),
        "headers": list(h.keys()),
        "status": status,
        "sent": sent,
    }
    line = "DL %s %s range=%s ifrange=%s ifmatch=%s accept=%s headers=%s status=%d sent=%d" % (
        handler.command,
        handler.path,
        _quote(entry["range"]),
        _quote(entry["ifrange"]),
        _quote(entry["ifmatch"]),
        _quote(entry["accept"]),
        ",".join(entry["headers"]),
        status,
        sent,
    ) + suffix
    with _lock:
        _log(entry, line)


def _base(handler):
    return "http://" + handler.headers.get("Host", "127.0.0.1")


def _start(handler, status, headers):
    handler.send_response(status)
    for key, value in headers:
        if value is not None:
            handler.send_header(key, value)
    handler.send_header("Connection", "close")
    handler.end_headers()
    handler.close_connection = True


def _count(key, limit):
    """True while the fault named key has been applied fewer than limit times (and counts it)."""
    with _lock:
        used = _state.get(key, 0)
        if used >= limit:
            return False
        _state[key] = used + 1
        return True


def _serve_object(handler, name):
    objects = _config.get("objects", {})
    if name not in objects:
        return _not_found(handler)
    obj = objects[name]
    if obj.get("delayMs"):
        time.sleep(obj["delayMs"] / 1000.0)
    size = object_size(name)
    etag = obj.get("etag", '"%s-1"' % name)
    last_modified = obj.get("lastModified", DEFAULT_LAST_MODIFIED)
    ctype = obj.get("type", "application/octet-stream")
    validators = [("ETag", etag), ("Last-Modified", last_modified)]
    if handler.command == "HEAD":
        length = obj.get("contentLength", size)
        headers = [("Content-Type", ctype)] + validators
        if obj.get("headLength", True):
            headers.append(("Content-Length", str(length)))
        _start(handler, 200, headers)
        _log_request(handler, 200, 0)
        return True

    start = 0
    status = 200
    wanted = handler.headers.get("Range")
    if wanted and wanted.startswith("bytes=") and wanted.endswith("-"):
        mode = obj.get("onRange", "honour")
        limited = mode != "honour" and _count("range:" + name, obj.get("onRangeTimes", 1))
        if limited and mode == "412":
            _start(handler, 412, [("Content-Length", "0")])
            _log_request(handler, 412, 0)
            return True
        condition = handler.headers.get("If-Range") or handler.headers.get("If-Match")
        matches = condition is None or condition in (etag, last_modified)
        if not limited and matches:
            try:
                start = int(wanted[6:-1])
            except ValueError:
                start = 0
            if 0 < start < size:
                status = 206
            else:
                start = 0
    body_length = size - start
    headers = [("Content-Type", ctype)] + validators
    if status == 206:
        headers.append(("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size)))
    chunked = obj.get("chunked", False)
    if chunked:
        headers.append(("Transfer-Encoding", "chunked"))
    else:
        announced = obj.get("contentLength", body_length) if status == 200 else body_length
        headers.append(("Content-Length", str(announced)))
    cut = None
    if "cutAfter" in obj or "cutPercent" in obj:
        if _count("cut:" + name, obj.get("cuts", 1)):
            cut = obj["cutAfter"] if "cutAfter" in obj else size * obj["cutPercent"] // 100
    _start(handler, status, headers)
    if cut is not None and obj.get("hold"):
        sent = _write_body(handler, name, start, size, cut, chunked)
        _log_request(handler, status, sent, " held")
        _hold(handler, obj.get("stallMs", 0))
        return True
    sent = _write_body(handler, name, start, size, cut, chunked, obj.get("stallMs", 0))
    _log_request(handler, status, sent)
    return True


def _hold(handler, limit_ms):
    """Keeps the connection open until the client closes it (or limit_ms passes, when set)."""
    connection = handler.connection
    end = time.monotonic() + limit_ms / 1000.0 if limit_ms else None
    try:
        while end is None or time.monotonic() < end:
            left = 1.0 if end is None else max(0.0, min(1.0, end - time.monotonic()))
            readable, _, _ = select.select([connection], [], [], left)
            if readable and not connection.recv(4096):
                return
    except OSError:
        pass


def _write_body(handler, name, start, end, cut, chunked, stall_ms=0):
    sent = 0
    at = start
    step = 65536
    obj = _config.get("objects", {})[name]
    source = open(obj["file"], "rb") if "file" in obj else None  # one handle for the whole body
    if source is not None:
        source.seek(start)
    try:
        while at < end:
            if source is not None:
                piece = source.read(min(end, at + step) - at)
            else:
                piece = object_bytes(name, at, min(end, at + step))
            if not piece:
                break  # the file ended early
            if cut is not None and sent + len(piece) > cut:
                piece = piece[: cut - sent]
            if piece:
                if chunked:
                    handler.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                else:
                    handler.wfile.write(piece)
            sent += len(piece)
            at += len(piece)
            if cut is not None and sent >= cut:
                handler.wfile.flush()
                if stall_ms:
                    time.sleep(stall_ms / 1000.0)
                return sent
        if chunked:
            handler.wfile.write(b"0\r\n\r\n")
        handler.wfile.flush()
    except (BrokenPipeError, ConnectionResetError):
        pass
    finally:
        if source is not None:
            source.close()
    return sent


def descriptor_text(name, base):
    dd = _config.get("descriptors", {})[name]
    if "raw" in dd:
        return dd["raw"].replace("{base}", base)
    obj_name = dd.get("object", name)
    obj = _config.get("objects", {}).get(obj_name, {})
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<media xmlns="%s">\n' % DD_NAMESPACE]
    dtype = dd.get("type", obj.get("type", "application/octet-stream"))
    if dtype is not None:
        parts.append("  <type>%s</type>\n" % dtype)
    parts.append("  <objectURI>%s%s</objectURI>\n" % (base, dd.get("objectPath", "/dl/obj/" + obj_name)))
    size = dd.get("size", object_size(obj_name) if obj_name in _config.get("objects", {}) else None)
    if size is not None:
        parts.append("  <size>%s</size>\n" % size)
    parts.append("  <name>%s</name>\n" % name)
    version = dd.get("ddVersion", "1.0")
    if version is not None:
        parts.append("  <DDVersion>%s</DDVersion>\n" % version)
    if dd.get("installNotify", True):
        parts.append("  <installNotifyURI>%s/dl/notify/%s</installNotifyURI>\n" % (base, name))
    parts.append(dd.get("extra", ""))
    parts.append("</media>\n")
    return "".join(parts)


def _serve_descriptor(handler, name):
    if name not in _config.get("descriptors", {}):
        return _not_found(handler)
    dd = _config["descriptors"][name]
    body = descriptor_text(name, _base(handler)).encode("utf-8")
    _start(
        handler,
        200,
        [("Content-Type", dd.get("contentType", "application/vnd.oma.dd+xml")), ("Content-Length", str(len(body)))],
    )
    if handler.command != "HEAD":
        handler.wfile.write(body)
    _log_request(handler, 200, 0 if handler.command == "HEAD" else len(body))
    return True


def _serve_notify(handler):
    length = int(handler.headers.get("Content-Length") or 0)
    body = handler.rfile.read(length) if length > 0 else b""
    status = int(_config.get("notifyStatus", 200))
    _start(handler, status, [("Content-Length", "0")])
    text = body.decode("utf-8", "replace")
    with _lock:
        _log({"method": "NOTIFY", "path": handler.path, "body": text}, "NOTIFY %s %s" % (handler.path, text))
    _log_request(handler, status, 0)
    return True


def _not_found(handler):
    _start(handler, 404, [("Content-Length", "0")])
    _log_request(handler, 404, 0)
    return True


def handle(handler):
    """Serves a request below /dl/; False for any other path (nothing is read or written)."""
    path = urllib.parse.urlsplit(handler.path).path
    if not path.startswith("/dl/"):
        return False
    rest = path[len("/dl/"):]
    try:
        if rest.startswith("redirect/"):
            _start(handler, 302, [("Location", _base(handler) + "/dl/" + rest[len("redirect/"):]), ("Content-Length", "0")])
            _log_request(handler, 302, 0)
        elif rest.startswith("obj/") and handler.command in ("GET", "HEAD"):
            _serve_object(handler, rest[len("obj/"):])
        elif rest.startswith("dd/") and handler.command in ("GET", "HEAD"):
            _serve_descriptor(handler, rest[len("dd/"):])
        elif rest.startswith("notify/") and handler.command == "POST":
            _serve_notify(handler)
        else:
            _not_found(handler)
    except (BrokenPipeError, ConnectionResetError):
        pass
    return True


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if not handle(self):
            self.send_error(404)

    do_HEAD = do_GET
    do_POST = do_GET

    def log_message(self, *args):
        pass


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(argv):
    config = {}
    if len(argv) > 1:
        with open(argv[1]) as f:
            config = json.load(f)
    configure(config)
    server = _Server(("127.0.0.1", 0), _Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main(sys.argv)
