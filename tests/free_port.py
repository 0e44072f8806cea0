"""A loopback port that was free a moment ago, for a server a test starts (the default ones may be
taken). It lies below the kernel's range for outgoing connections, so that no connection of another
program takes it before the server listens. Run as a program, it prints one."""

import random
import socket


def free_port():
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
    for _ in range(1000):
        port = random.randrange(max(1024, low - 12000), low)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise OSError("no free port below %d" % low)


if __name__ == "__main__":
    print(free_port())
