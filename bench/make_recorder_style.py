#!/usr/bin/env python3
"""Rewrites a WebM file the way MediaRecorder writes its files: the Segment
and every Cluster of unknown size, and no Cues. Sizes keep their length, so
no byte moves; the file ends where its Cues began.

    bench/make_recorder_style.py SOURCE OUTPUT
"""
import sys

SEGMENT = 0x18538067
CLUSTER = 0x1F43B675
CUES = 0x1C53BB6B


def read_id(data, pos):
    first = data[pos]
    length = 1
    while length <= 4 and not first & (0x80 >> (length - 1)):
        length += 1
    return int.from_bytes(data[pos:pos + length], 'big'), length


def read_size(data, pos):
    first = data[pos]
    length = 1
    while length <= 8 and not first & (0x80 >> (length - 1)):
        length += 1
    value = first & (0xFF >> length)
    for byte in data[pos + 1:pos + length]:
        value = value << 8 | byte
    return value, length


def mark_unknown(data, pos, length):
    data[pos] = (0xFF >> (length - 1)) if length > 1 else 0xFF
    for i in range(1, length):
        data[pos + i] = 0xFF


def main(source, output):
    data = bytearray(open(source, 'rb').read())
    pos = 0
    element_id, id_length = read_id(data, pos)
    size, size_length = read_size(data, pos + id_length)
    pos += id_length + size_length + size  # past the EBML header
    element_id, id_length = read_id(data, pos)
    if element_id != SEGMENT:
        sys.exit('no Segment after the EBML header')
    size, size_length = read_size(data, pos + id_length)
    mark_unknown(data, pos + id_length, size_length)
    pos += id_length + size_length
    end = len(data)
    while pos < len(data):
        element_id, id_length = read_id(data, pos)
        size, size_length = read_size(data, pos + id_length)
        if element_id == CUES:
            end = pos
            break
        if element_id == CLUSTER:
            mark_unknown(data, pos + id_length, size_length)
        pos += id_length + size_length + size
    open(output, 'wb').write(data[:end])


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
