"""The far end of a serial line for the Wine tests: opens a pseudo-terminal,
prints the path of its device side (which the test maps to a COM port), then
prints every block of bytes that arrives as "rx <hex>", until it is
terminated."""
import os
import tty


def main():
    master, device = os.openpty()
    # Raw from the start, so that no byte of a frame is taken for a line
    # control character whatever the port's user sets.
    tty.setraw(device)
    print(os.ttyname(device), flush=True)
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            return
        print("rx " + data.hex(), flush=True)


if __name__ == "__main__":
    main()
