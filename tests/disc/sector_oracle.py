#!/usr/bin/env python3
"""A second, independent computation of CD-ROM sector checks, for the disc tests.

The EDC is a bit-by-bit CRC-32 (polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1, reflected,
starting from 0); the P and Q parity bytes are found by solving the two parity equations of
each Reed-Solomon code word over GF(2^8) (field polynomial x^8+x^4+x^3+x^2+1) with logarithm
tables: sum(v_i) = 0 and sum(alpha^(n-1-i) v_i) = 0 over the n bytes of the word.

  sector_oracle.py vectors       prints the checks of all-zero and patterned sectors at
                                 sector 16 (sector_vectors.inc holds this output)
  sector_oracle.py check IMAGE   checks every 2352-byte sector of IMAGE; prints the bad ones
                                 and "checked N sectors, M bad"
"""
import sys

EXP = [0] * 512
LOG = [0] * 256
x = 1
for i in range(255):
    EXP[i] = x
    LOG[x] = i
    x <<= 1
    if x & 0x100:
        x ^= 0x11D
for i in range(255, 512):
    EXP[i] = EXP[i - 255]


def mul(a, b):
    if a == 0 or b == 0:
        return 0
    return EXP[LOG[a] + LOG[b]]


def div(a, b):
    if a == 0:
        return 0
    return EXP[(LOG[a] - LOG[b]) % 255]


def edc(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0xD8018001 if crc & 1 else 0)
    return crc


def parity_pair(word):
    """The two parity bytes that complete `word` (n-2 bytes) into a code word of length n."""
    n = len(word) + 2
    s0 = 0
    s1 = 0
    for i, v in enumerate(word):
        s0 ^= v
        s1 ^= mul(EXP[n - 1 - i], v)
    # p0 * alpha + p1 = s1 and p0 + p1 = s0
    p0 = div(s0 ^ s1, EXP[1] ^ 1)
    return p0, p0 ^ s0


def ecc(sector):
    """P and Q parity (172 + 104 bytes) of a sector whose bytes 12..2075 are in place."""
    s = bytearray(sector)
    body = s[12:2076]  # 2064 bytes: header, data, EDC, ...
    p = bytearray(172)
    for column in range(86):
        word = [body[column + 86 * k] for k in range(24)]
        p[column], p[column + 86] = parity_pair(word)
    whole = body + p  # 2236 bytes
    q = bytearray(104)
    for diagonal in range(52):
        start = (diagonal // 2) * 86 + (diagonal % 2)
        word = [whole[(start + 88 * k) % 2236] for k in range(43)]
        q[diagonal], q[diagonal + 52] = parity_pair(word)
    return bytes(p + q)


def expected_checks(sector):
    """(EDC position, expected EDC bytes, expected parity bytes or None) for a raw sector:
    the parity is that of the sector with the expected EDC in its place."""
    mode = sector[15]
    s = bytearray(sector)
    if mode == 1:
        e = edc(s[0:2064]).to_bytes(4, 'little')
        s[2064:2068] = e
        return 2064, e, ecc(s)
    if mode == 2:
        if s[18] & 0x20:
            stored = bytes(s[2348:2352])
            value = edc(s[16:2348]).to_bytes(4, 'little')
            return 2348, (stored if stored == b'\0\0\0\0' else value), None
        e = edc(s[16:2072]).to_bytes(4, 'little')
        s[2072:2076] = e
        s[12:16] = b'\0\0\0\0'
        return 2072, e, ecc(s)
    return None


def test_sector(mode, submode, patterned):
    """A sector at 16 (00:02:16): zero user data, or byte i of the sector = (i * 7 + 3) % 256."""
    s = bytearray(2352)
    if patterned:
        s = bytearray((i * 7 + 3) % 256 for i in range(2352))
    s[0] = 0
    s[1:11] = b'\xff' * 10
    s[11] = 0
    s[12:15] = bytes([0x00, 0x02, 0x16])
    s[15] = mode
    if mode == 2:
        s[16:20] = bytes([0, 0, submode, 0])
        s[20:24] = bytes([0, 0, submode, 0])
    if mode == 1:
        s[2068:2076] = bytes(8)
    return s


CASES = [  # name, mode, submode, patterned
    ('mode1_zero', 1, 0, False),
    ('form1_zero', 2, 0x00, False),
    ('form1_data_zero', 2, 0x08, False),
    ('form1_pattern', 2, 0x89, True),
    ('mode1_pattern', 1, 0, True),
    ('form2_pattern', 2, 0x28, True),
]


def vectors():
    print('// Made by tests/disc/sector_oracle.py vectors: name, mode, submode, patterned,')
    print('// EDC, P and Q parity (empty for Form 2).')
    for name, mode, submode, patterned in CASES:
        end, e, parity = expected_checks(test_sector(mode, submode, patterned))
        print('{"%s", %d, 0x%02x, %s, 0x%s, "%s"},' % (name, mode, submode,
              'true' if patterned else 'false', e[::-1].hex(), parity.hex() if parity else ''))


def check(path):
    bad = 0
    count = 0
    with open(path, 'rb') as f:
        while True:
            s = f.read(2352)
            if len(s) < 2352:
                break
            checks = expected_checks(s)
            if checks is not None:
                end, e, parity = checks
                faults = []
                if s[end:end + 4] != e:
                    faults.append('EDC')
                if parity is not None and s[2076:2352] != parity:
                    faults.append('ECC')
                if faults:
                    bad += 1
                    print('sector %d: bad %s' % (count, ' and '.join(faults)))
            count += 1
    print('checked %d sectors, %d bad' % (count, bad))
    return 1 if bad else 0


if __name__ == '__main__':
    if sys.argv[1:] == ['vectors']:
        vectors()
    elif len(sys.argv) == 3 and sys.argv[1] == 'check':
        sys.exit(check(sys.argv[2]))
    else:
        sys.exit(__doc__)
