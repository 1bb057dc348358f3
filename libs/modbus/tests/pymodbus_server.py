#!/usr/bin/python3
"""A pymodbus server for the library's interoperability tests.

Usage: pymodbus_server.py tcp CONFIG_JSON
       pymodbus_server.py rtu DEVICE CONFIG_JSON

CONFIG_JSON: {"holding": [register values], "input": [register values],
              "identity": {"<object id>": "<value>", ...}}
Prints "READY <port>" (TCP) or "READY" (RTU) on stdout once it serves, then runs until it is
terminated.
"""
import asyncio
import json
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.device import ModbusDeviceIdentification
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer


def build(config):
    store = ModbusSlaveContext(
        hr=ModbusSequentialDataBlock(0, config["holding"]),
        ir=ModbusSequentialDataBlock(0, config["input"]),
        zero_mode=True)
    context = ModbusServerContext(slaves=store, single=True)
    identity = ModbusDeviceIdentification(
        info={int(key): value for key, value in config["identity"].items()})
    return context, identity


async def serve_tcp(config):
    context, identity = build(config)
    server = ModbusTcpServer(context, ModbusSocketFramer, identity,
                             address=("127.0.0.1", 0))
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    port = server.server.sockets[0].getsockname()[1]
    print(f"READY {port}", flush=True)
    await task


async def serve_rtu(device, config):
    context, identity = build(config)
    server = ModbusSerialServer(context, ModbusRtuFramer, identity, port=device,
                                baudrate=9600)
    await server.start()
    print("READY", flush=True)
    while True:
        await asyncio.sleep(3600)


def main():
    logging.basicConfig(level=logging.WARNING)
    if len(sys.argv) == 3 and sys.argv[1] == "tcp":
        asyncio.run(serve_tcp(json.loads(sys.argv[2])))
    elif len(sys.argv) == 4 and sys.argv[1] == "rtu":
        asyncio.run(serve_rtu(sys.argv[2], json.loads(sys.argv[3])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
