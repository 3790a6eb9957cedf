#!/usr/bin/env python3
"""Rewrites a WebM file of known sizes (ffmpeg's) the way Chromium's
MediaRecorder writes its recordings: the Segment and every Cluster of
unknown size, written as MediaRecorder writes it, in 8 bytes (01 FF FF FF FF
FF FF FF); the Info without Duration and the Tracks as they are; no SeekHead,
Void, Tags, Cues or anything else. (bench/make_recorder_style.py keeps each
size's length, 1 to 4 bytes for ffmpeg's Clusters: a parser that knows no
unknown size, as fix-webm-duration's, reads those as short sizes and fails,
where on a real recording's 8 bytes it reads past the end and succeeds.)

    bench/live/recorder_style.py SOURCE OUTPUT
"""
import sys

SEGMENT = 0x18538067
INFO = 0x1549A966
TRACKS = 0x1654AE6B
CLUSTER = 0x1F43B675
DURATION = 0x4489
UNKNOWN_SIZE = bytes.fromhex('01FFFFFFFFFFFFFF')


def read_id(file):
    """(id, its bytes) of the element at |file|'s position, or (None, b'') at the end."""
    first = file.read(1)
    if not first:
        return None, b''
    length = 1
    while length <= 4 and not first[0] & (0x80 >> (length - 1)):
        length += 1
    raw = first + file.read(length - 1)
    return int.from_bytes(raw, 'big'), raw


def read_size(file):
    """(size, its bytes) of the element whose id was just read."""
    first = file.read(1)
    length = 1
    while length <= 8 and not first[0] & (0x80 >> (length - 1)):
        length += 1
    raw = first + file.read(length - 1)
    value = first[0] & (0xFF >> length)
    for byte in raw[1:]:
        value = value << 8 | byte
    return value, raw


def write_size(value):
    """|value| as an 8-byte EBML size."""
    return ((1 << 56) | value).to_bytes(8, 'big')


def without_duration(info):
    """The children of an Info element without its Duration."""
    kept = bytearray()
    pos = 0
    while pos < len(info):
        length = 1
        while not info[pos] & (0x80 >> (length - 1)):
            length += 1
        element_id = int.from_bytes(info[pos:pos + length], 'big')
        size_pos = pos + length
        size_length = 1
        while not info[size_pos] & (0x80 >> (size_length - 1)):
            size_length += 1
        size = info[size_pos] & (0xFF >> size_length)
        for byte in info[size_pos + 1:size_pos + size_length]:
            size = size << 8 | byte
        end = size_pos + size_length + size
        if element_id != DURATION:
            kept += info[pos:end]
        pos = end
    return bytes(kept)


def copy(file, out, size):
    while size:
        block = file.read(min(size, 1 << 24))
        if not block:
            sys.exit('the source ends inside an element')
        out.write(block)
        size -= len(block)


def main(source, output):
    with open(source, 'rb') as file, open(output, 'wb') as out:
        _, raw_id = read_id(file)
        size, raw_size = read_size(file)
        out.write(raw_id + raw_size + file.read(size))  # the EBML header
        element_id, raw_id = read_id(file)
        if element_id != SEGMENT:
            sys.exit('no Segment after the EBML header')
        read_size(file)
        out.write(raw_id + UNKNOWN_SIZE)
        while True:
            element_id, raw_id = read_id(file)
            if element_id is None:
                break
            size, raw_size = read_size(file)
            if size == (1 << (7 * len(raw_size))) - 1:
                sys.exit('an element of unknown size: the source must be of known sizes (as ffmpeg writes)')
            if element_id == CLUSTER:
                out.write(raw_id + UNKNOWN_SIZE)
                copy(file, out, size)
            elif element_id == INFO:
                children = without_duration(file.read(size))
                out.write(raw_id + write_size(len(children)) + children)
            elif element_id == TRACKS:
                out.write(raw_id + raw_size)
                copy(file, out, size)
            else:
                file.seek(size, 1)


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
