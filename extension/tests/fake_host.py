#!/usr/bin/env python3
"""Stand-in native-messaging host: logs each request and answers from a table.

Both files live beside this script: requests.log (one JSON request a line)
and replies.json (the reply for each action).
"""
import json
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
header = sys.stdin.buffer.read(4)
if len(header) == 4:
    request = json.loads(sys.stdin.buffer.read(struct.unpack("<I", header)[0]))
    with open(os.path.join(here, "requests.log"), "a") as log:
        log.write(json.dumps(request) + "\n")
    with open(os.path.join(here, "replies.json")) as replies:
        reply = json.load(replies).get(request.get("action"), {"ok": False, "error": "unexpected action"})
    body = json.dumps(reply).encode()
    sys.stdout.buffer.write(struct.pack("<I", len(body)) + body)
    sys.stdout.buffer.flush()
