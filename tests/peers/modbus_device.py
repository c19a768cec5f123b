#!/usr/bin/python3
"""A Modbus device for the tests, served by python3-pymodbus (a peer nobody here wrote).

  modbus_device.py tcp PORT [UNIT]   Modbus TCP on 127.0.0.1:PORT
  modbus_device.py rtu [UNIT]        Modbus RTU on a pseudo-terminal; prints "Line: <path>"

The device has 100 holding registers, 100 input registers, 16 coils and 16 discrete inputs
from address 0
(zero-based: register N is address N). Reading past them gives an exception (02). Every
write of coils prints "Coils <first>: <0/1 values>". Commands on standard input, one a
line, each answered by "ok" (or "error: ..."):
  hr ADDR V...     set holding registers from ADDR
  ir ADDR V...     set input registers from ADDR
  di ADDR V...     set discrete inputs (0 or 1) from ADDR
  co ADDR V...     set coils from ADDR (not printed: the device's own inputs)
  silent on|off    answer nothing (RTU: the line drops every byte; TCP: the unit vanishes)
"""

import asyncio
import logging
import os
import sys
import tty

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncSerialServer, StartAsyncTcpServer
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class TellingCoils(ModbusSequentialDataBlock):
    def setValues(self, address, values):
        super().setValues(address, values)
        if not isinstance(values, list):
            values = [values]
        say("Coils %d: %s" % (address, " ".join("1" if v else "0" for v in values)))


def main():
    logging.basicConfig(level=logging.CRITICAL)
    mode = sys.argv[1]
    unit_arg = 3 if mode == "tcp" else 2
    unit = int(sys.argv[unit_arg]) if len(sys.argv) > unit_arg else 1
    slave = ModbusSlaveContext(
        di=ModbusSequentialDataBlock(0, [0] * 16),
        co=TellingCoils(0, [False] * 16),
        hr=ModbusSequentialDataBlock(0, [0] * 100),
        ir=ModbusSequentialDataBlock(0, [0] * 100),
        zero_mode=True)
    context = ModbusServerContext(slaves={unit: slave}, single=False)
    state = {"silent": False}
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def command(line):
        words = line.split()
        if not words:
            return
        try:
            if words[0] in ("hr", "ir"):
                fx = 3 if words[0] == "hr" else 4
                slave.setValues(fx, int(words[1]), [int(v) & 0xFFFF for v in words[2:]])
            elif words[0] in ("di", "co"):
                block = slave.store["d" if words[0] == "di" else "c"]
                ModbusSequentialDataBlock.setValues(block, int(words[1]),
                                                    [int(v) != 0 for v in words[2:]])
            elif words[0] == "silent":
                state["silent"] = words[1] == "on"
                if mode == "tcp":
                    if state["silent"]:
                        del context[unit]
                    else:
                        context[unit] = slave
            else:
                raise ValueError("unknown command " + words[0])
            say("ok")
        except Exception as error:  # the test reads the reason
            say("error: %s" % error)

    pending = bytearray()

    def on_stdin():
        data = os.read(sys.stdin.fileno(), 4096)
        if not data:
            loop.stop()
            return
        pending.extend(data)
        while b"\n" in pending:
            line, _, rest = bytes(pending).partition(b"\n")
            pending[:] = rest
            command(line.decode())

    loop.add_reader(sys.stdin.fileno(), on_stdin)

    if mode == "tcp":
        port = int(sys.argv[2])
        loop.create_task(StartAsyncTcpServer(
            context=context, address=("127.0.0.1", port), framer=ModbusSocketFramer,
            ignore_missing_slaves=True, allow_reuse_address=True))
        loop.call_later(0.3, say, "Ready 127.0.0.1:%d" % port)
    else:
        # Two pseudo-terminals joined back to back: the server opens one, the test the other.
        server_master, server_slave = os.openpty()
        client_master, client_slave = os.openpty()
        for fd in (server_slave, client_slave):
            tty.setraw(fd)
        server_path = os.ttyname(server_slave)
        client_path = os.ttyname(client_slave)

        def relay(source, target, drop):
            try:
                data = os.read(source, 4096)
            except OSError:
                return
            if not (drop and state["silent"]):
                os.write(target, data)

        loop.add_reader(server_master, relay, server_master, client_master, True)
        loop.add_reader(client_master, relay, client_master, server_master, False)
        loop.create_task(StartAsyncSerialServer(
            context=context, framer=ModbusRtuFramer, port=server_path, baudrate=9600,
            ignore_missing_slaves=True))
        loop.call_later(0.3, say, "Line: %s" % client_path)
    loop.run_forever()


if __name__ == "__main__":
    main()
