"""A copy of a Wendaro.dll with one byte of its code changed: the first byte
of the code of its first export by ordinal (ExitSigtest) becomes an int3
(0xCC), which a call there raises as a breakpoint.

    python3 faulty_dll.py DLL OUT
"""

import argparse
import sys

import pefile


def main(argv):
    parser = argparse.ArgumentParser(prog="faulty_dll", description=__doc__.split("\n\n")[0])
    parser.add_argument("dll")
    parser.add_argument("out")
    arguments = parser.parse_args(argv)
    image = pefile.PE(arguments.dll)
    exports = sorted(image.DIRECTORY_ENTRY_EXPORT.symbols, key=lambda symbol: symbol.ordinal)
    offset = image.get_offset_from_rva(exports[0].address)
    data = bytearray(image.__data__)
    if data[offset] == 0xCC:
        sys.exit("faulty_dll: the byte at 0x%x is an int3 already" % offset)
    data[offset] = 0xCC
    with open(arguments.out, "wb") as file:
        file.write(data)
    print("faulty_dll: byte 0x%x (the code of %s) is now 0xCC" % (offset, exports[0].name.decode()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
