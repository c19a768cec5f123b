"""Position sensors: a beam's change on the I/O module to the `inputs` event, and the CPU the
station spends with the beams and the weight read every 100 ms.

    bench_inputs.py BUILD_DIR [samples=60]
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from loopback import free_port  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
build = os.path.abspath(sys.argv[1])
samples = int(sys.argv[2]) if len(sys.argv) > 2 else 60
module_port = free_port()
http_port = free_port()
work = tempfile.mkdtemp()
peer = subprocess.Popen(['/usr/bin/python3',os.path.join(ROOT, 'tests/peers/modbus_device.py'), 'tcp', str(module_port)],stdin=subprocess.PIPE,stdout=subprocess.PIPE,stderr=subprocess.DEVNULL)
peer.stdout.readline()
open(os.path.join(work, 'b.ini'), 'w').write(("""[Connection]
Port=/dev/null/unused
[Network]
NetPort=%d
AutoStart=1
[Weight]
PollAtStart=1
[Safety]
OccupiedAbove=100
[Indicator]
Protocol=modbus
PollMs=100
Address=127.0.0.1:%d
[Lights]
Driver=modbus-coils
Address=127.0.0.1:%d
[Inputs]
Driver=modbus
Address=127.0.0.1:%d
PollMs=100
""" % (http_port, module_port, module_port, module_port)))
env=dict(os.environ, QT_QPA_PLATFORM='offscreen')
st = subprocess.Popen([os.path.join(build, 'src/kelvarin'), '--headless', '--config', os.path.join(work, 'b.ini')], cwd=work,stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL,env=env)
time.sleep(3)
s=socket.create_connection(('127.0.0.1', http_port)); s.sendall(b'GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')
events=[]
def reader():
    buf=b''
    while True:
        d=s.recv(65536)
        if not d: return
        buf+=d
        while b'\n\n' in buf:
            ev,buf=buf.split(b'\n\n',1)
            if b'event: inputs' in ev: events.append((time.monotonic(), ev))
threading.Thread(target=reader,daemon=True).start()
def cmd(c):
    peer.stdin.write((c+'\n').encode()); peer.stdin.flush()
    while not peer.stdout.readline().startswith(b'ok'): pass
lat=[]
for i in range(samples):
    n=len(events); t=time.monotonic(); cmd('di 0 %d 0' % ((i+1)%2))
    while len(events)==n and time.monotonic()-t<3: time.sleep(0.001)
    if len(events)>n: lat.append((events[n][0]-t)*1000)
    time.sleep(0.05+ (i%7)*0.013)
lat.sort()
print('beam->inputs event ms: n=%d p50=%.0f p99=%.0f max=%.0f' % (len(lat), statistics.median(lat), lat[int(len(lat)*0.99)-1], lat[-1]))
def ticks():
    f=open('/proc/%d/stat'%st.pid).read().split(')')[1].split(); return int(f[11])+int(f[12])
a=ticks(); time.sleep(20); b=ticks()
print('CPU with inputs and weight polled at 100 ms: %.2f%% of one core' % ((b-a)/os.sysconf('SC_CLK_TCK')/20*100))
st.terminate(); st.wait(); peer.stdin.close(); peer.wait()
