#!/usr/bin/env python3
"""Turns the LiveKit wheel's generated *_pb2.py modules into a FileDescriptorSet.

Each module carries its .proto file as a serialized FileDescriptorProto passed to
AddSerializedFile(b'...'). The set is the concatenation of those protos as field 1,
which protoc reads with --descriptor_set_in to generate the C++ classes.

usage: livekit_descriptors.py PROTO_DIR OUT.pb OUT_NAMES.txt
"""
import ast
import pathlib
import re
import sys

SERIALIZED = re.compile(rb"AddSerializedFile\((b'(?:[^'\\]|\\.)*')\)")


def varint(n: int) -> bytes:
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def file_name(proto: bytes) -> str:
    # FileDescriptorProto.name is field 1, length-delimited, written first.
    if not proto or proto[0] != 0x0A:
        raise ValueError("descriptor does not start with its name")
    length, i, shift = 0, 1, 0
    while True:
        b = proto[i]
        length |= (b & 0x7F) << shift
        i += 1
        shift += 7
        if not b & 0x80:
            break
    return proto[i : i + length].decode()


def main() -> int:
    proto_dir, out_set, out_names = map(pathlib.Path, sys.argv[1:4])
    files = []
    for module in sorted(proto_dir.glob("*_pb2.py")):
        match = SERIALIZED.search(module.read_bytes())
        if not match:
            raise SystemExit(f"{module}: no serialized descriptor")
        files.append(ast.literal_eval(match.group(1).decode("latin-1")))
    out_set.write_bytes(b"".join(b"\x0a" + varint(len(f)) + f for f in files))
    out_names.write_text("".join(file_name(f) + "\n" for f in files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
