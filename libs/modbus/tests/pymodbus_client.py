#!/usr/bin/python3
"""A pymodbus client for the library's server-side interoperability test.

Usage: pymodbus_client.py tcp PORT
       pymodbus_client.py rtu DEVICE

Sends Read Device Identification (basic, object 0) to unit 17, then reads holding registers 0
and 1. Prints one line per request: "DEVICE_ID EXCEPTION <function> <code>" or "DEVICE_ID <text>",
then "REGISTERS <a> <b>" or "REGISTERS ERROR <text>", and exits.
"""
import sys

from pymodbus.client import ModbusSerialClient, ModbusTcpClient
from pymodbus.mei_message import ReadDeviceInformationRequest
from pymodbus.pdu import ExceptionResponse

UNIT = 17


def main():
    if sys.argv[1] == "tcp":
        client = ModbusTcpClient("127.0.0.1", port=int(sys.argv[2]), timeout=3, retries=0)
    else:
        client = ModbusSerialClient(sys.argv[2], baudrate=19200, timeout=3, retries=0)
    if not client.connect():
        print("CONNECT FAILED", flush=True)
        return 1
    answer = client.execute(ReadDeviceInformationRequest(read_code=1, object_id=0, unit=UNIT))
    if isinstance(answer, ExceptionResponse):
        print("DEVICE_ID EXCEPTION 0x%02X %d" % (answer.function_code, answer.exception_code), flush=True)
    else:
        print("DEVICE_ID %s" % answer, flush=True)
    answer = client.read_holding_registers(0, 2, slave=UNIT)
    if answer.isError():
        print("REGISTERS ERROR %s" % answer, flush=True)
    else:
        print("REGISTERS %d %d" % tuple(answer.registers), flush=True)
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
