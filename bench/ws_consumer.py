"""The plain Python consumer of a trade stream, for comparison.

Usage: ws_consumer.py URL CA_FILE COUNT
Reads COUNT trades after the subscription answer, parses "p" into
decimal.Decimal and prints "<messages per CPU second> <median latency us>".
The price carries the send time: "1.<monotonic ns>".
"""
import asyncio
import json
import ssl
import statistics
import sys
import time
from decimal import Decimal

import websockets


async def main(url, ca_file, count):
    context = ssl.create_default_context(cafile=ca_file)
    async with websockets.connect(url, ssl=context, max_size=None) as ws:
        await ws.send(json.dumps({"method": "SUBSCRIBE", "params": ["bench@aggTrade"], "id": 1}))
        await ws.recv()
        latencies = []
        start = None
        for _ in range(count):
            message = await ws.recv()
            now = time.monotonic_ns()
            if start is None:
                start = time.process_time()
            data = json.loads(message)
            payload = data.get("data", data)
            price = Decimal(payload["p"])
            sent = int(str(price).split(".")[1])
            latencies.append((now - sent) / 1000)
        elapsed = time.process_time() - start
        print(f"{count / elapsed:.0f} {statistics.median(latencies):.1f}")


asyncio.run(main(sys.argv[1], sys.argv[2], int(sys.argv[3])))
