"""The plain Python consumer of a trade stream, for comparison.

Usage: ws_consumer.py URL CA_FILE COUNT WARMUP
Reads COUNT trades after the subscription answer (the first WARMUP are not
measured), parses "p" into decimal.Decimal and prints
"<messages per CPU second> <median latency us>". The price carries the
simulator's send time (monotonic ns) after its eighth decimal.
"""
import asyncio
import json
import ssl
import statistics
import sys
import time
from decimal import Decimal

import websockets


async def main(url, ca_file, count, warmup):
    context = ssl.create_default_context(cafile=ca_file)
    async with websockets.connect(url, ssl=context, max_size=None) as ws:
        await ws.send(json.dumps({"method": "SUBSCRIBE", "params": ["alpha_101usdt@aggTrade"], "id": 1}))
        await ws.recv()
        latencies = []
        start = None
        for index in range(count):
            message = await ws.recv()
            now = time.monotonic_ns()
            if index == warmup:
                start = time.process_time()
            data = json.loads(message)
            payload = data.get("data", data)
            price = Decimal(payload["p"])
            sent = int(str(price).split(".")[1][8:])
            if index >= warmup:
                latencies.append((now - sent) / 1000)
        elapsed = time.process_time() - start
        print(f"{(count - warmup) / elapsed:.0f} {statistics.median(latencies):.1f}")


asyncio.run(main(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
