#!/usr/bin/env python3
"""Test peer of the binary proxy protocols (KLV, CF, PIX, BM, UFP, CSP).

Plays a proxy or firewall against kelvane_server on 127.0.0.1, from the byte-exact
exchanges of vectors.txt (the C++ unit tests read the same file):

  probe.py --port P --proto WORD [--vectors FILE] [--log FILE] golden | malformed | sixty | pair | longurl

golden     every exchange of the protocol, answer frames compared byte for byte (block
           texts by their length fields and the text-has lines)
malformed  every malformed message of the protocol on its own connection, which must be
           closed (or, with stays-open, go on once --log shows the refusal), while another
           connection keeps being served
sixty      (UFP, CSP) sixty questions in one message get sixty verdicts, in order
pair       (UFP, CSP) two connections asking at once each get only their own verdicts
longurl    a denied URL of several thousand characters gets a well-formed frame whose
           length fields agree with its size

Prints one line per case and exits 1 when any case failed. Standard library only; every
wait is bounded.
"""
import argparse
import os
import re
import socket
import struct
import sys
import threading
import time

WAIT = 20.0  # seconds any single read may take

ALLOWED = "http://ok.example.org/"
DENIED = "http://adult.example.com/x"


# ------------------------------------------------------------------ vectors.txt
def parse_items(text):
    """Items of a send or expect line: a list of ('bytes', b) / ('text',) / ('len', add, width)."""
    items, i = [], 0
    hexbuf = ""
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
            continue
        if c == '"':
            if hexbuf:
                items.append(("bytes", bytes.fromhex(hexbuf)))
                hexbuf = ""
            out = bytearray()
            i += 1
            while text[i] != '"':
                if text[i] == "\\":
                    e = text[i + 1]
                    out += {"r": b"\r", "n": b"\n", "0": b"\0", '"': b'"', "\\": b"\\"}[e]
                    i += 2
                else:
                    out += text[i].encode("latin-1")
                    i += 1
            items.append(("bytes", bytes(out)))
            i += 1
            continue
        if c == "{":
            if hexbuf:
                items.append(("bytes", bytes.fromhex(hexbuf)))
                hexbuf = ""
            end = text.index("}", i)
            body = text[i + 1:end]
            if body == "text":
                items.append(("text",))
            else:
                m = re.fullmatch(r"(?:(\d+)\+)?n:(16|32)", body)
                if not m:
                    raise ValueError("bad placeholder {%s}" % body)
                items.append(("len", int(m.group(1) or 0), int(m.group(2)) // 8))
            i = end + 1
            continue
        hexbuf += c
        i += 1
    if hexbuf:
        items.append(("bytes", bytes.fromhex(hexbuf)))
    return items


def plain_bytes(items):
    return b"".join(x[1] for x in items)


def load_vectors(path):
    vectors, cur = [], None
    for raw in open(path, encoding="latin-1"):
        line = raw.rstrip("\n")
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if line.startswith("["):
            cur = {"name": line.strip()[1:-1], "where": "both", "steps": [], "text_has": [],
                   "malformed": None, "half_close": False, "stays_open": False, "log": None}
            vectors.append(cur)
            continue
        key, _, value = line.partition("=")
        key, value = key.replace(" ", ""), value.strip()
        if key == "send+":
            cur["steps"][-1]["send"] += plain_bytes(parse_items(value))
        elif key == "send":
            cur["steps"].append({"send": plain_bytes(parse_items(value)), "expect": []})
        elif key == "expect":
            cur["steps"][-1]["expect"].append(parse_items(value))
        elif key == "text-has":
            cur["text_has"].append(plain_bytes(parse_items(value)))
        elif key == "malformed":
            cur["malformed"] = plain_bytes(parse_items(value))
        elif key in ("proto", "where", "log"):
            cur[key] = value
        elif key == "half-close":
            cur["half_close"] = value == "yes"
        elif key == "stays-open":
            cur["stays_open"] = value == "yes"
        else:
            raise ValueError("unknown key %r" % key)
    return vectors


def match(items, frame):
    """Matches one answer frame against its pattern: (ok, block text or None, why)."""
    fixed = sum(len(x[1]) if x[0] == "bytes" else (x[2] if x[0] == "len" else 0) for x in items)
    texts = sum(1 for x in items if x[0] == "text")
    n = 0
    if texts:
        if len(frame) < fixed or (len(frame) - fixed) % texts:
            return False, None, "size %d does not fit the pattern" % len(frame)
        n = (len(frame) - fixed) // texts
    elif len(frame) != fixed:
        return False, None, "size %d, expected %d" % (len(frame), fixed)
    pos, text = 0, None
    for x in items:
        if x[0] == "bytes":
            got = frame[pos:pos + len(x[1])]
            if got != x[1]:
                return False, None, "at %d: %s, expected %s" % (pos, got.hex(), x[1].hex())
            pos += len(x[1])
        elif x[0] == "text":
            text = frame[pos:pos + n]
            pos += n
        else:
            value = int.from_bytes(frame[pos:pos + x[2]], "big")
            if value != x[1] + n:
                return False, None, "length field at %d is %d, expected %d" % (pos, value, x[1] + n)
            pos += x[2]
    return True, text, ""


# ------------------------------------------------------------------ the wire
def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    s.settimeout(WAIT)
    return s


def read_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError("connection closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def read_frame(s, proto):
    """One answer frame of the protocol, whole."""
    if proto == "KLV":
        head = read_exact(s, 4)
        return head + read_exact(s, struct.unpack(">H", head[2:4])[0] - 4)
    if proto in ("CF", "CSP"):
        head = read_exact(s, 2)
        return head + read_exact(s, struct.unpack(">H", head)[0] - 2)
    if proto == "UFP":
        head = read_exact(s, 4)
        return head + read_exact(s, struct.unpack(">I", head)[0] - 4)
    if proto == "PIX":
        head = read_exact(s, 10)
        if head[:2] == b"\x01\x02":
            return head + read_exact(s, struct.unpack(">I", head[6:10])[0] + 1)
        return head
    if proto == "BM":
        return read_exact(s, 11)
    raise ValueError(proto)


def closed_by_peer(s):
    """True when the daemon closes the connection (within WAIT) without sending anything."""
    try:
        data = s.recv(65536)
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False
    return data == b""


# ------------------------------------------------------------------ the cases
class Run:
    def __init__(self, port, proto, vectors, log):
        self.port, self.proto, self.log = port, proto, log
        self.vectors = [v for v in vectors if v["proto"] == proto]
        self.failed = 0

    def report(self, name, ok, why=""):
        print("%s %s%s" % ("PASS" if ok else "FAIL", name, "" if ok else ": " + why), flush=True)
        if not ok:
            self.failed += 1

    def exchange(self, s, v):
        """Plays the steps of vector v on socket s: (ok, why)."""
        for step in v["steps"]:
            s.sendall(step["send"])
            for items in step["expect"]:
                frame = read_frame(s, self.proto)
                ok, text, why = match(items, frame)
                if not ok:
                    return False, "%s (frame %s)" % (why, frame[:64].hex())
                for want in v["text_has"]:
                    if text is not None and want not in text:
                        return False, "block text lacks %r: %r" % (want, text[:200])
        return True, ""

    def good(self):
        return next(v for v in self.vectors if v["malformed"] is None and v["where"] != "unit"
                    and v["steps"] and v["steps"][0]["expect"])

    def golden(self):
        for v in self.vectors:
            if v["malformed"] is not None or v["where"] == "unit":
                continue
            try:
                s = connect(self.port)
                ok, why = self.exchange(s, v)
                s.close()
            except (OSError, EOFError) as e:
                ok, why = False, repr(e)
            self.report(v["name"], ok, why)

    def malformed(self):
        good = self.good()
        for v in self.vectors:
            if v["malformed"] is None:
                continue
            try:
                a = connect(self.port)
                ok, why = self.exchange(a, good)
                if ok:
                    before = self.log_count(v["log"])
                    b = connect(self.port)
                    b.sendall(v["malformed"])
                    if v["half_close"]:
                        b.shutdown(socket.SHUT_WR)
                    if v["stays_open"]:
                        # Bytes that arrive with a refused message are dropped with it: the
                        # next question goes out once the daemon has logged the refusal.
                        ok, why = self.wait_for_log(v["log"], before), "no log line " + v["log"]
                        if ok:
                            ok, why = self.exchange(b, good)
                        why = "the connection did not go on: " + why if not ok else ""
                    elif not closed_by_peer(b):
                        ok, why = False, "the connection was not closed"
                    b.close()
                if ok:
                    ok, why = self.exchange(a, good)
                    why = "the other connection was not served: " + why if not ok else ""
                a.close()
            except (OSError, EOFError) as e:
                ok, why = False, repr(e)
            self.report(v["name"], ok, why)

    def log_count(self, text):
        if not self.log or not text:
            return 0
        with open(self.log, encoding="latin-1") as f:
            return f.read().count(text)

    def wait_for_log(self, text, before):
        if not self.log:
            return False
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if self.log_count(text) > before:
                return True
            time.sleep(0.05)
        return False

    # UFP and CSP questions built here, for many questions at once.
    def question(self, ident, url):
        u = url.encode()
        if self.proto == "UFP":
            text = b":source (:ip (10.0.0.7) :port (4000)) :destination (:ip (192.0.2.1) :port (80))"
            return (struct.pack(">IIIQI", 32 + len(u) + len(text), 0x01010901, ident, 0, len(u)) + u +
                    struct.pack(">II", 0, len(text)) + text)
        return struct.pack(">HIIHIIII", 28 + len(u), 0x04200081, ident, 7, 0, 0x0A000007, 0,
                           len(u)) + u

    def verdicts(self, s, count):
        """Reads the verdicts of count questions: [(id, blocked)] in the order they came."""
        out = []
        for _ in range(count):
            if self.proto == "UFP":
                ack = read_frame(s, "UFP")
                verdict = read_frame(s, "UFP")
                ident = struct.unpack(">I", verdict[8:12])[0]
                if ack != struct.pack(">III", 12, 0x01010005, ident):
                    raise ValueError("acknowledgement %s before verdict %d" % (ack.hex(), ident))
                out.append((ident, verdict[24] == 1))
            else:
                frame = read_frame(s, "CSP")
                out.append((struct.unpack(">I", frame[6:10])[0], frame[12:16] == b"\0\1\0\1"))
        return out

    def sixty(self):
        try:
            s = connect(self.port)
            ids = list(range(101, 161))
            s.sendall(b"".join(self.question(i, DENIED if i % 3 == 0 else ALLOWED) for i in ids))
            got = self.verdicts(s, len(ids))
            s.close()
            want = [(i, i % 3 == 0) for i in ids]
            self.report("sixty-questions-in-one-message", got == want,
                        "got %s" % got[:8] if got != want else "")
        except (OSError, EOFError, ValueError) as e:
            self.report("sixty-questions-in-one-message", False, repr(e))

    def pair(self):
        results = {}

        def client(base):
            mine, seen = [], []
            try:
                s = connect(self.port)
                for r in range(20):
                    ids = [base + r * 5 + k for k in range(5)]
                    mine += ids
                    s.sendall(b"".join(self.question(i, DENIED if i % 2 else ALLOWED) for i in ids))
                    seen += [i for i, _ in self.verdicts(s, len(ids))]
                s.close()
                results[base] = (mine == seen, "saw %s" % [i for i in seen if i not in mine][:5])
            except (OSError, EOFError, ValueError) as e:
                results[base] = (False, repr(e))

        threads = [threading.Thread(target=client, args=(b,)) for b in (1000, 2000)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(4 * WAIT)
        ok = all(results.get(b, (False,))[0] for b in (1000, 2000))
        self.report("two-connections-each-get-their-own", ok, str(results))

    def longurl(self):
        url = "http://adult.example.com/" + "a" * 5000
        u = url.encode()
        p = self.proto
        if p == "KLV":
            q = struct.pack(">HHI", 0, 8 + 4 + len(u) + 1, 0x0A000001) + b"ana\0" + u + b"\0"
        elif p == "CF":
            q = struct.pack(">HHIIIIIH", 26 + len(u) + 1, 0x0420, 0x00890000, 5, 0, 0x0A000002, 0,
                            len(u)) + u + b"\0"
        elif p == "PIX":
            q = struct.pack(">HIIIHH", 0x0200, 5, 0x0A000003, 0, len(u), 4) + u + b"\0ana\0"
        elif p == "BM":
            q = struct.pack(">H8s3sHH", 0x0120, b"\1" + b"\0" * 7, b"\0" * 3, 5, len(u)) + u
        else:
            q = self.question(5, url)
        try:
            s = connect(self.port)
            s.sendall(q)
            if p == "UFP":
                read_frame(s, p)
            frame = read_frame(s, p)
            s.close()
            if p == "BM":
                ok = frame[2] == 2
            else:
                # The frame reader read exactly what the length fields announced.
                ok = b"/cgi-bin/stop?CAT=[" in frame and b"aaaa" in frame
            self.report("long-denied-url", ok, frame[:80].hex())
        except (OSError, EOFError) as e:
            self.report("long-denied-url", False, repr(e))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--proto", required=True, choices=["KLV", "CF", "PIX", "BM", "UFP", "CSP"])
    ap.add_argument("--vectors", default=os.path.join(os.path.dirname(__file__), "vectors.txt"))
    ap.add_argument("--log", help="the daemon's log (system-log lines on standard error)")
    ap.add_argument("cases", nargs="+",
                    choices=["golden", "malformed", "sixty", "pair", "longurl"])
    args = ap.parse_args()
    run = Run(args.port, args.proto, load_vectors(args.vectors), args.log)
    for case in args.cases:
        getattr(run, case)()
    sys.exit(1 if run.failed else 0)


if __name__ == "__main__":
    main()
