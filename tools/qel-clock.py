#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Prints the QEL show clock from OBS, one line whenever it changes; or sends
the QEL for OBS plug-in one request, for a control surface's button.

Asks the plug-in for its state once through obs-websocket, then follows its
vendor events (ClockChanged, StateChanged). With --request it sends that one
request instead (Next, Toggle, Flash, AdjustTime, SendMessage, ...), prints
the plug-in's answer and ends. Needs OBS with obs-websocket enabled (Tools >
WebSocket Server Settings) and the websocket-client package (Debian and
Ubuntu: sudo apt install python3-websocket; elsewhere: pip install
websocket-client).

    python3 qel-clock.py [--host 127.0.0.1] [--port 4455] [--password PW] [--count N]
    python3 qel-clock.py [--port 4455] [--password PW] --request Next
    python3 qel-clock.py [--port 4455] [--password PW] --request AdjustTime --data '{"deltaMs": 60000}'

The password may also come from the environment as OBS_WEBSOCKET_PASSWORD.
Whatever goes wrong ends it with one line on standard error and exit code 1.
"""

import argparse
import base64
import hashlib
import json
import os
import sys

try:
    import websocket
except ImportError:
    sys.exit("qel-clock.py needs the websocket-client package "
             "(Debian and Ubuntu: sudo apt install python3-websocket; elsewhere: pip install websocket-client)")

VENDOR = "qel-for-obs"
VENDOR_EVENTS = 1 << 9  # obs-websocket's event subscription bit for vendor events


def sha256_base64(text):
    return base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


class Closed(Exception):
    """obs-websocket closed the connection."""


def receive(ws):
    """The next message; a closed connection (OBS quit, or refused us) raises Closed."""
    try:
        text = ws.recv()
    except websocket.WebSocketConnectionClosedException:
        raise Closed() from None
    if not text:  # a close frame
        raise Closed()
    return json.loads(text)


def identify(ws, password):
    """obs-websocket's handshake, subscribed to vendor events only."""
    hello = receive(ws)["d"]
    reply = {"rpcVersion": 1, "eventSubscriptions": VENDOR_EVENTS}
    challenge = hello.get("authentication")
    if challenge:
        if not password:
            sys.exit("obs-websocket asks for a password: give --password or OBS_WEBSOCKET_PASSWORD")
        secret = sha256_base64(password + challenge["salt"])
        reply["authentication"] = sha256_base64(secret + challenge["challenge"])
    ws.send(json.dumps({"op": 1, "d": reply}))
    try:
        identified = receive(ws)
    except Closed:
        identified = {}
    if identified.get("op") != 2:
        sys.exit("obs-websocket did not accept the password" if challenge else "obs-websocket did not accept us")


def line(state):
    if not state.get("connected", True):
        return f"{state['clock']:>9}  {state.get('error', '')}"
    return f"{state['clock']:>9}  {state['phase']:<8}  {state.get('liveTitle', '')}"


def follow(ws, count):
    # The state as it is now; the events bring every change after it.
    ws.send(json.dumps({"op": 6, "d": {"requestType": "CallVendorRequest", "requestId": "state",
                                       "requestData": {"vendorName": VENDOR, "requestType": "GetState"}}}))
    state, printed, last, whole = {}, 0, None, False
    while not count or printed < count:
        message = receive(ws)
        d = message["d"]
        if message["op"] == 7 and d["requestId"] == "state":
            if not d["requestStatus"]["result"]:
                sys.exit(f"QEL for OBS does not answer: {d['requestStatus'].get('comment', '')}")
            state.update(d["responseData"]["responseData"])
            whole = True
        elif message["op"] == 5 and d.get("eventData", {}).get("vendorName") == VENDOR:
            state.update(d["eventData"]["eventData"])
        else:
            continue
        # An event may come before the answer and holds only what changed:
        # nothing is printed until the whole state is known.
        if not whole:
            continue
        text = line(state)
        if text != last:
            print(text, flush=True)
            printed, last = printed + 1, text


def send(ws, request_type, data):
    """One request of the plug-in's; prints its answer, exits 1 unless it was taken."""
    body = {"vendorName": VENDOR, "requestType": request_type}
    if data is not None:
        body["requestData"] = data
    ws.send(json.dumps({"op": 6, "d": {"requestType": "CallVendorRequest", "requestId": "one", "requestData": body}}))
    while True:
        message = receive(ws)
        if message["op"] == 7 and message["d"]["requestId"] == "one":
            break
    status = message["d"]["requestStatus"]
    if not status["result"]:
        sys.exit(f"QEL for OBS does not answer: {status.get('comment', '')}")
    answer = message["d"]["responseData"]["responseData"]
    print(json.dumps(answer), flush=True)
    if answer.get("queued") is False:
        sys.exit(answer.get("error") or "the request was not taken")


def main():
    parser = argparse.ArgumentParser(description="Prints the QEL show clock from OBS.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=4455)
    parser.add_argument("--password", default=os.environ.get("OBS_WEBSOCKET_PASSWORD"))
    parser.add_argument("--count", type=int, default=0, help="stop after this many lines (default: never)")
    parser.add_argument("--request", metavar="TYPE",
                        help="send this one request (Next, Toggle, Flash, AdjustTime, SendMessage, ...) and stop")
    parser.add_argument("--data", metavar="JSON", help="the request's data, such as '{\"deltaMs\": 60000}'")
    args = parser.parse_args()
    data = None
    if args.data is not None:
        try:
            data = json.loads(args.data)
        except ValueError as error:
            sys.exit(f"--data is not JSON: {error}")

    address = f"{args.host}:{args.port}"
    try:
        ws = websocket.create_connection(f"ws://{address}", timeout=10)
    except (OSError, websocket.WebSocketException) as error:
        reason = error.strerror if isinstance(error, OSError) and error.strerror else error
        sys.exit(f"Cannot reach obs-websocket at {address} ({reason}): is OBS running, with its "
                 "WebSocket server enabled on that port (Tools > WebSocket Server Settings)?")
    ws.settimeout(None)
    try:
        identify(ws, args.password)
        if args.request:
            send(ws, args.request, data)
        else:
            follow(ws, args.count)
    except Closed:
        sys.exit(f"OBS closed the connection at {address}")
    except (OSError, websocket.WebSocketException) as error:
        sys.exit(f"The connection to obs-websocket at {address} broke off: {error}")


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
