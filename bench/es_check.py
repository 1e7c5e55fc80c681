#!/usr/bin/env python3
"""Checks a constant-rate MPEG-1/2 video elementary stream: the share of
stuffing bytes (zero bytes before a start code beyond the two of its prefix)
and the video decoder's buffer with the bit rate and buffer size of the
sequence header, picture k removed at t0 + k / frame rate, t0 the earliest
start at which no picture is late.

Usage: es_check.py STREAM FRAME_RATE   prints "stuffing=P% late=N overflows=M"
(late: pictures late even with the latest start the buffer allows;
overflows: removal times at the earliest start with more than the buffer
waiting; both 0 when some start delay plays the stream without a fault)."""
import sys


def main():
    es = open(sys.argv[1], 'rb').read()
    rate = float(sys.argv[2])
    seq = es.find(b'\x00\x00\x01\xb3')
    h = es[seq + 4:seq + 12]
    bit_rate = ((h[4] << 10) | (h[5] << 2) | (h[6] >> 6)) * 400.0
    buffer_bits = (((h[6] & 0x1F) << 5) | (h[7] >> 3)) * 16384.0
    starts, stuffing, in_picture = [0], 0, False
    p = es.find(b'\x00\x00\x01')
    while p >= 0:
        q = p
        while q > 0 and es[q - 1] == 0:
            q -= 1
        stuffing += p - q
        code = es[p + 3] if p + 3 < len(es) else -1
        if code == 0x00:
            if in_picture:
                starts.append(p)
            in_picture = True
        elif code in (0xB3, 0xB8) and in_picture:
            starts.append(p)
            in_picture = False
        p = es.find(b'\x00\x00\x01', p + 3)
    starts.append(len(es))
    n = len(starts) - 1
    period = 1.0 / rate
    earliest = max(starts[k + 1] * 8 / bit_rate - k * period for k in range(n))
    full_at = buffer_bits / bit_rate
    total = len(es) * 8
    overflows = sum(1 for k in range(n) if min(bit_rate * (earliest + k * period), total) - starts[k] * 8 > buffer_bits)
    late = sum(1 for k in range(n) if starts[k + 1] * 8 / bit_rate > full_at + k * period)
    print('stuffing=%.2f%% late=%d overflows=%d' % (100.0 * stuffing / len(es), late, overflows))


main()
