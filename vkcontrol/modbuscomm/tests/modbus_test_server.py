"""A Modbus TCP server for the Modbus client tests, on Debian's pymodbus.

Listens on 127.0.0.1 at a port the system chooses, prints that port as one
line on standard output, serves until its standard input ends (the test
closes it, or the test process ends), then stops.

Data (addresses from 0, as on the wire):
  discrete inputs  0-99:  1,0,1,1,0,0,0,1,1,0 then 0
  coils            0-99:  0
  holding registers 0-99: 3*address; 100-299: 0x8000 + address - 100
  input registers  0-99:  40000 + address
Reads and writes beyond these blocks answer exception 2, unknown function
codes exception 1.
"""

import asyncio
import logging
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server.async_io import ModbusTcpServer


async def main():
    logging.basicConfig(level=logging.CRITICAL)
    store = ModbusSlaveContext(
        di=ModbusSequentialDataBlock(0, [1, 0, 1, 1, 0, 0, 0, 1, 1, 0] + [0] * 90),
        co=ModbusSequentialDataBlock(0, [0] * 100),
        hr=ModbusSequentialDataBlock(0, [3 * a for a in range(100)] + [0x8000 + a for a in range(200)]),
        ir=ModbusSequentialDataBlock(0, [40000 + a for a in range(100)]),
        zero_mode=True,
    )
    context = ModbusServerContext(slaves=store, single=True)
    server = ModbusTcpServer(context, address=("127.0.0.1", 0), allow_reuse_address=True)
    serving = asyncio.ensure_future(server.serve_forever())
    await server.serving
    print(server.server.sockets[0].getsockname()[1], flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    await server.shutdown()
    serving.cancel()


if __name__ == "__main__":
    asyncio.run(main())
