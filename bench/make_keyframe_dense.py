#!/usr/bin/env python3
"""Writes a video-only WebM file under 10 MB that is dense in clusters or key
frames, as a hostile upload could be: every key frame costs the muxer a
cluster and a cue point, and every cluster of unknown size costs the loader a
parse. The frames are one byte each, 1 ms apart (TimecodeScale 1 ms).

    bench/make_keyframe_dense.py LAYOUT OUTPUT

    keyframes        1,000,000 key frames in clusters of known size (7.0 MB)
    keyframe-clusters  580,000 clusters of unknown size, one key frame each (9.9 MB)
    delta-clusters     the same, with only the first frame a key frame
"""
import struct
import sys


def size(value):
    length = 1
    while length < 8 and value >= (1 << (7 * length)) - 1:
        length += 1
    return (value | (1 << (7 * length))).to_bytes(length, 'big')


def element(element_id, payload):
    return element_id.to_bytes((element_id.bit_length() + 7) // 8, 'big') + size(len(payload)) + payload


def uint(element_id, value):
    return element(element_id, value.to_bytes(max(1, (value.bit_length() + 7) // 8), 'big'))


def simple_block(relative_ms, key):
    # Track 1, time relative to the cluster, flags, one byte of frame.
    return element(0xA3, b'\x81' + struct.pack('>h', relative_ms) + (b'\x80' if key else b'\x00') + b'v')


def headers(unknown_segment_size):
    ebml = element(0x1A45DFA3, uint(0x4286, 1) + uint(0x42F7, 1) + uint(0x42F2, 4) + uint(0x42F3, 8) +
                   element(0x4282, b'webm') + uint(0x4287, 4) + uint(0x4285, 2))
    info = element(0x1549A966, uint(0x2AD7B1, 1000000) + element(0x4D80, b'bench') + element(0x5741, b'bench'))
    video = element(0xE0, uint(0xB0, 64) + uint(0xBA, 48))
    track = element(0xAE, uint(0xD7, 1) + uint(0x73C5, 1) + uint(0x83, 1) + element(0x86, b'V_VP8') + video)
    body = info + element(0x1654AE6B, track)
    segment_size = b'\x01\xff\xff\xff\xff\xff\xff\xff' if unknown_segment_size else None
    return ebml, body, segment_size


def main(layout, output):
    if layout == 'keyframes':
        ebml, body, _ = headers(False)
        clusters = []
        for start in range(0, 1000000, 30000):  # 30 s a cluster
            blocks = b''.join(simple_block(ms - start, True) for ms in range(start, min(start + 30000, 1000000)))
            clusters.append(element(0x1F43B675, uint(0xE7, start) + blocks))
        data = ebml + element(0x18538067, body + b''.join(clusters))
    elif layout in ('keyframe-clusters', 'delta-clusters'):
        ebml, body, segment_size = headers(True)
        # A Cluster ID, its size as one byte of all ones (unknown), its Timecode, one block.
        clusters = b''.join(b'\x1f\x43\xb6\x75\xff' + uint(0xE7, ms) +
                            simple_block(0, ms == 0 or layout == 'keyframe-clusters') for ms in range(580000))
        data = ebml + b'\x18\x53\x80\x67' + segment_size + body + clusters
    else:
        sys.exit(__doc__)
    open(output, 'wb').write(data)


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
