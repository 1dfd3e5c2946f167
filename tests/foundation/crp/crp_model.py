#!/usr/bin/env python3
"""Independent model of the keyed encoder (key stream, LZRW1, crp1.0 blocks), UriCode
and the DES variant of the enciphered lines, used by the C++ tests to cross-check
golden vectors.

  crp_model.py encode KEY < data > stream        one block of the whole input
  crp_model.py decode KEY < stream > data        every block (plain text passes)
  crp_model.py table KEY                         hex of the stretched 128-byte table
  crp_model.py uricode KEY TEXT                  UriCode text
  crp_model.py des KEYTEXT HEXBLOCK...           blocks enciphered (hex, one a line)
  crp_model.py desline KEYTEXT TEXT > record     one enciphered line
  crp_model.py selftest                          FIPS 46 tables against a known vector
"""
import sys

SEED, MULT, STEP, TABLE = 0x4B6C7631, 0x01000193, 0x35, 128
MAGIC = b"crp1.0\x00"


class KeyStream:
    def __init__(self, key: bytes):
        key = key[:TABLE]
        t = list(key) + [0] * (TABLE - len(key))
        n = len(key)
        for i in range(n, TABLE):
            acc = SEED
            for j in range(1, n + 1):
                acc = ((acc ^ t[i - j]) * MULT) & 0xFFFFFFFF
            t[i] = 1 + ((acc ^ (acc >> 16)) % 255)
        self.t, self.p = t, 0

    def _next(self):
        v = self.t[self.p]
        self.t[self.p] = (v + STEP) & 0xFF
        self.p = (self.p + 1) % TABLE
        return v

    def encipher(self, data: bytes) -> bytes:
        return bytes((b - self._next()) & 0xFF for b in data)

    def decipher(self, data: bytes) -> bytes:
        return bytes((b + self._next()) & 0xFF for b in data)


def lzrw1_compress(src: bytes) -> bytes:
    n = len(src)
    out = bytearray([0, 0, 0, 0])
    hash_ = {}
    items = []  # (is_copy, payload bytes)
    s = 0
    while s < n:
        if s + 16 < n:
            idx = ((40543 * ((((src[s] << 4) ^ src[s + 1]) << 4) ^ src[s + 2])) >> 4) & 0xFFF
            p = hash_.get(idx)
            hash_[idx] = s
            if p is not None and 0 < s - p <= 4095 and src[p:p + 3] == src[s:s + 3]:
                ln = 3
                while ln < 16 and src[p + ln] == src[s + ln]:
                    ln += 1
                off = s - p
                items.append((1, bytes([((off & 0xF00) >> 4) | (ln - 1), off & 0xFF])))
                s += ln
                continue
        items.append((0, src[s:s + 1]))
        s += 1
    for g in range(0, len(items), 16):
        group = items[g:g + 16]
        ctrl = 0
        for k, (c, _) in enumerate(group):
            ctrl |= c << k
        out += bytes([ctrl & 0xFF, ctrl >> 8])
        for _, b in group:
            out += b
    if len(out) > n + 4:
        return bytes([1, 0, 0, 0]) + src
    return bytes(out)


def lzrw1_decompress(src: bytes) -> bytes:
    if len(src) < 4:
        raise ValueError("short")
    if src[0] == 1:
        return src[4:]
    if src[0] != 0:
        raise ValueError("flag")
    out = bytearray()
    s, bits, ctrl = 4, 0, 0
    while s < len(src):
        if bits == 0:
            if len(src) - s < 3:
                raise ValueError("control")
            ctrl = src[s] | (src[s + 1] << 8)
            s, bits = s + 2, 16
        if ctrl & 1:
            if len(src) - s < 2:
                raise ValueError("item")
            off = ((src[s] & 0xF0) << 4) | src[s + 1]
            ln = 1 + (src[s] & 0xF)
            s += 2
            if off == 0 or off > len(out):
                raise ValueError("offset")
            for _ in range(ln):
                out.append(out[-off])
        else:
            out.append(src[s])
            s += 1
        ctrl >>= 1
        bits -= 1
    return bytes(out)


def encode(key: bytes, data: bytes, ks=None) -> bytes:
    ks = ks or KeyStream(key)
    payload = lzrw1_compress(data)
    field = b"%11d" % len(payload)
    return MAGIC + ks.encipher(field) + ks.encipher(payload)


def decode(key: bytes, stream: bytes) -> bytes:
    ks = KeyStream(key)
    out, pos = bytearray(), 0
    while pos < len(stream):
        head = stream[pos:pos + 18]
        if len(head) > 6 and head[:7] == MAGIC:
            field = ks.decipher(head[7:18]).replace(b" ", b"")
            plen = int(field)
            payload = ks.decipher(stream[pos + 18:pos + 18 + plen])
            out += lzrw1_decompress(payload)
            pos += 18 + plen
        else:
            out += stream[pos:pos + 20480]
            pos += 20480
    return bytes(out)


def uricode(key: bytes, text: bytes) -> str:
    return KeyStream(key).encipher(text).hex()


# --- DES variant -------------------------------------------------------------
IP = [58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
      62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
      57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
      61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7]
PC1 = [57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
       10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
       63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
       14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4]
PC2 = [14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
       23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
       41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
       44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32]
E = [32, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 8, 9, 10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
     16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1]
P = [16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
     2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25]
SHIFTS = [1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1]
S = [
    [14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13],
    [15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9],
    [10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12],
    [7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14],
    [2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3],
    [12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13],
    [4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12],
    [13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11],
]


def perm(v, table, bit_of):
    """Output bit i <- input bit table[i]-1, with bit_of giving the bit numbering."""
    out = 0
    for i, e in enumerate(table):
        if bit_of(v, e - 1):
            out |= 1 << i
    return out


def lsb(v, k):
    return (v >> k) & 1


def variant_block(key8: bytes, block: bytes, decrypt=False) -> bytes:
    def word_pair(b):
        w0 = int.from_bytes(b[0:4], "little")
        w1 = int.from_bytes(b[4:8], "little")
        return (w0 << 32) | w1

    k = perm(word_pair(key8), PC1, lsb)
    c, d = k & 0xFFFFFFF, k >> 28
    rks = []
    for s in SHIFTS:
        c = ((c >> s) | (c << (28 - s))) & 0xFFFFFFF
        d = ((d >> s) | (d << (28 - s))) & 0xFFFFFFF
        rks.append(perm((d << 28) | c, PC2, lsb))
    if decrypt:
        rks.reverse()
    v = perm(word_pair(block), IP, lsb)
    x, y = v & 0xFFFFFFFF, v >> 32
    for rk in rks:
        e = perm(x, E, lsb) ^ rk
        r = 0
        for b in range(8):
            g = (e >> (6 * b)) & 63
            row = 2 * ((g >> 5) & 1) + (g & 1)
            col = (g >> 1) & 15
            r |= S[b][row * 16 + col] << (4 * b)
        f = perm(r, P, lsb)
        x, y = y ^ f, x
    u = (x << 32) | y
    res = 0
    for i, e in enumerate(IP):
        if (u >> i) & 1:
            res |= 1 << (e - 1)
    return (res >> 32).to_bytes(4, "little") + (res & 0xFFFFFFFF).to_bytes(4, "little")


def fips_des(key8: bytes, block: bytes) -> bytes:
    """Standard DES (bit 1 = most significant), to check the tables above."""
    def msb64(v, k):
        return (v >> (63 - k)) & 1

    def perm_msb(v, table, width):
        out = 0
        for e in table:
            out = (out << 1) | ((v >> (width - e)) & 1)
        return out

    key = int.from_bytes(key8, "big")
    k = perm_msb(key, PC1, 64)
    c, d = k >> 28, k & 0xFFFFFFF
    rks = []
    for s in SHIFTS:
        c = ((c << s) | (c >> (28 - s))) & 0xFFFFFFF
        d = ((d << s) | (d >> (28 - s))) & 0xFFFFFFF
        rks.append(perm_msb((c << 28) | d, PC2, 56))
    v = perm_msb(int.from_bytes(block, "big"), IP, 64)
    l, r = v >> 32, v & 0xFFFFFFFF
    for rk in rks:
        e = perm_msb(r, E, 32) ^ rk
        out = 0
        for b in range(8):
            g = (e >> (42 - 6 * b)) & 63
            row = ((g >> 5) << 1) | (g & 1)
            col = (g >> 1) & 15
            out = (out << 4) | S[b][row * 16 + col]
        l, r = r, l ^ perm_msb(out, P, 32)
    pre = (r << 32) | l
    inv = [0] * 64
    for i, e in enumerate(IP):
        inv[e - 1] = i + 1
    return perm_msb(pre, inv, 64).to_bytes(8, "big")


def desline(key8: bytes, text: bytes) -> bytes:
    pad = text + b"\x00" * ((-len(text)) % 8)
    body = b"".join(variant_block(key8, pad[i:i + 8]) for i in range(0, len(pad), 8))
    return len(body).to_bytes(4, "little") + body


def main(argv):
    cmd = argv[1]
    if cmd == "encode":
        sys.stdout.buffer.write(encode(argv[2].encode(), sys.stdin.buffer.read()))
    elif cmd == "decode":
        sys.stdout.buffer.write(decode(argv[2].encode(), sys.stdin.buffer.read()))
    elif cmd == "table":
        print(bytes(KeyStream(argv[2].encode()).t).hex())
    elif cmd == "uricode":
        print(uricode(argv[2].encode(), argv[3].encode()))
    elif cmd == "des":
        for block in argv[3:]:
            print(variant_block(argv[2].encode(), bytes.fromhex(block)).hex())
    elif cmd == "desline":
        sys.stdout.buffer.write(desline(argv[2].encode(), argv[3].encode()))
    elif cmd == "selftest":
        got = fips_des(bytes.fromhex("133457799BBCDFF1"), bytes.fromhex("0123456789ABCDEF"))
        assert got.hex() == "85e813540f0ab405", got.hex()
        blk = bytes(range(8))
        enc = variant_block(b"p29m8301", blk)
        assert variant_block(b"p29m8301", enc, decrypt=True) == blk
        print("ok")
    else:
        raise SystemExit("unknown command")


if __name__ == "__main__":
    main(sys.argv)
