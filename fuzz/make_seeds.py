#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/.

Each target reads its input through libFuzzer's FuzzedDataProvider: whole numbers from the
end of the input (the last byte first, as the most significant one), bytes and text from
the front. Seed builds an input the same way, in the order the target consumes it, so a
seed lands on the path it names. Run it again after changing the order in which a target
consumes its input: fuzz/make_seeds.py (it rewrites the seed files, nothing else).
"""

import os
import struct
import sys

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


class Seed:
    """An input for a FuzzedDataProvider, built in consumption order."""

    def __init__(self):
        self.front = bytearray()
        self.back = []  # each value's bytes in file order, in the order they are consumed

    def _consumed(self):
        return len(self.front) + sum(len(b) for b in self.back)

    def in_range(self, value, low, high):
        span = high - low
        assert low <= value <= high, (value, low, high)
        number = value - low
        width = 0
        while width < 8 and (span >> (8 * width)) > 0:
            width += 1
        self.back.append(number.to_bytes(width, "little") if width else b"")
        return self

    def boolean(self, value):
        return self.in_range(1 if value else 0, 0, 255)

    def integral(self, value, bits, signed):
        low = -(1 << (bits - 1)) if signed else 0
        return self.in_range(value, low, low + (1 << bits) - 1)

    def pick(self, index, count):
        return self.in_range(index, 0, count - 1)

    def raw(self, data):
        self.front += data
        return self

    def wide(self, text, terminate=True):
        self.front += text.encode("utf-16-le")
        if terminate:
            self.front += b"\0\0"
        return self

    def narrow(self, text, terminate=True):
        self.front += text.encode("utf-8") if isinstance(text, str) else text
        if terminate:
            self.front += b"\0"
        return self

    def bytes(self):
        return bytes(self.front) + b"".join(reversed(self.back))


def write(target, name, seed):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(seed.bytes() if isinstance(seed, Seed) else seed)


# ---- fuzz_command_line: a direction, then a line or arguments --------------------------------

def command_line():
    lines = {
        "ui-command-line": ' \\\\.\\pipe\\WJXMonUI-20261222190105123 Global\\WJXMonUI_Ready-20261222190105123 '
                           'Global\\WJXMonUI_Cancel-20261222190105123 "C:\\ProgramData\\Corvantis\\Halcyra" 4',
        "quotes-and-backslashes": 'prog a\\\\\\"b "c d" e\\\\"f g" "" h""i',
        "quoted-program": '"C:\\Program Files\\x.exe" --root "a b\\\\"',
    }
    for name, line in lines.items():
        write("fuzz_command_line", name, Seed().boolean(False).wide(line, terminate=False))
    args = ["", "\\\\.\\pipe\\p", 'say "hi"', "tab\there", "trailing\\", ""]
    seed = Seed().boolean(True)
    for i, arg in enumerate(args):
        seed.wide(arg, terminate=i + 1 < len(args))
    write("fuzz_command_line", "arguments", seed)


# ---- fuzz_bounded_format: variant, capacity, null flags, format, arguments -------------------

# Argument encoders, by the kind the target's parser gives each conversion.
def arg_int(seed, value):
    seed.integral(value, 32, True)


def arg_unsigned(seed, value):
    seed.integral(value, 32, False)


def arg_long(seed, value):
    seed.integral(value, 64, True)


def arg_double(seed, value):
    seed.integral(struct.unpack("<Q", struct.pack("<d", value))[0], 64, False)


def arg_text(seed, index, count):
    seed.pick(index, count)


NARROW_TEXTS = 12
WIDE_TEXTS = 10


def bounded_format():
    cases = [
        # (name, variant 0 wide / 1 bytes / 2 narrow, capacity, format, arguments)
        ("log-line-wide", 0, 260, "%10.6f,%010.6f,%s", [(arg_double, 3.214005), (arg_double, 0.00412),
                                                         (arg_text, 1, WIDE_TEXTS)]),
        ("error-code-cut", 1, 24, "ErrorCode:%d Path\uff1a%ws", [(arg_int, -2147483648), (arg_text, 3, WIDE_TEXTS)]),
        ("page-field", 2, 400, "%d\t", [(arg_int, 3)]),
        ("integers", 0, 64, "%02d|%-5u|%#x", [(arg_int, 7), (arg_unsigned, 4294967295), (arg_unsigned, 255)]),
        ("narrow-integers", 2, 64, "%+.3i|%I64d|%hhu", [(arg_int, -7), (arg_long, -(1 << 63)), (arg_unsigned, 511)]),
        ("stars", 2, 40, "%*.*e", [(arg_int, -12), (arg_int, 3), (arg_double, -1.5e300)]),
        ("cross-width", 2, 30, "%S|%hs|%c", [(arg_text, 3, WIDE_TEXTS), (arg_text, 2, NARROW_TEXTS),
                                             (arg_int, 0x41)]),
        ("unknown-conversion", 0, 100, "before %q after", []),
        ("percent-n", 2, 100, "%d%n", [(arg_int, 5)]),
        ("pointer-and-null", 0, 80, "%p %s", [(arg_text, 5, NARROW_TEXTS), (arg_text, 5, WIDE_TEXTS)]),
        ("invalid-capacity", 0, None, "text", []),
    ]
    for name, variant, capacity, form, args in cases:
        seed = Seed().in_range(variant, 0, 2)
        if capacity is None:
            seed.in_range(0, 0, 9).pick(0, 4)
        else:
            seed.in_range(1, 0, 9).in_range(capacity, 0, 400)
        seed.in_range(1, 0, 63).in_range(1, 0, 63)  # destination and format given
        if variant == 2:
            seed.narrow(form)
        else:
            seed.wide(form)
        for encode, *values in args:
            encode(seed, *values)
        write("fuzz_bounded_format", name, seed)


# ---- fuzz_join_strings: capacity, null destination, strings ----------------------------------

def join_strings():
    cases = [
        ("exact-fit", 6, ["ab", "cde"]),
        ("overflow", 6, ["ab", "cdef"]),
        ("empty-at-the-end", 6, ["abcde", ""]),
        ("path", 260, ["C:\\Windows\\System32", "\\", "SPOOLSS.DLL"]),
        ("capacity-zero", 0, ["x"]),
    ]
    for name, capacity, strings in cases:
        seed = Seed().in_range(capacity, 0, 300).in_range(1, 0, 31).in_range(len(strings), 0, 8)
        for text in strings:
            seed.wide(text)
        write("fuzz_join_strings", name, seed)


# ---- fuzz_ui_trailer: ending, pages, read error, chunking, name, seed, stream ---------------

def ui_trailer():
    end = b"@@\rQv3_KTR_Port\n@@EOF\t\0"
    cancel = b"@@\rQv3_KTR_Port\n@@CANCEL\t\0"

    def trailer(pages, name):
        return end + str(pages).encode() + b"\t" + ("yat" + name).encode("utf-16-le") + b"\t\0"

    data = b"%!PS-Adobe-3.0\n/Courier findfont 11 scalefont setfont\nshowpage\n"
    cases = [
        # (name, appended 0/1/2, pages, chunking index, name, chunk seed, stream)
        ("appended-trailer", 1, 3, 2, "Report", 0x00000005, data),
        ("appended-cancel", 2, 0, 1, "", 0x00000007, data),
        ("trailer-in-the-data", 0, 0, 3, "", 0x00000003, data + trailer(12, "report.ps")),
        ("marker-then-more-data", 0, 0, 0, "", 0x00000009, data + end + b"more data"),
        ("long-stream", 1, -2147483648, 4, "x" * 40, 0x80700001, data * 8 + trailer(1, "inner")),
        ("partial-trailer", 0, 0, 2, "", 0x0000000B, data + trailer(7, "cut")[:-1]),
    ]
    for name, appended, pages, chunking, document, chunk_seed, stream in cases:
        seed = Seed().in_range(appended, 0, 2).integral(pages, 32, True).in_range(1, 0, 15).pick(chunking, 5)
        if appended == 1:
            seed.wide(document)
        seed.integral(chunk_seed, 32, False).raw(stream)
        write("fuzz_ui_trailer", name, seed)
    write("fuzz_ui_trailer", "read-error",
          Seed().in_range(0, 0, 2).integral(1, 32, True).in_range(0, 0, 15).pick(2, 5).integral(1, 32, False)
          .raw(data + cancel))


# ---- fuzz_registry_file: header, rewrite, short sizes, the file ------------------------------

def registry_file():
    good = (
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE]\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis]\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Halcyra]\n"
        "\"InstallDir\"=\"C:\\\\Program Files\\\\Halcyra\"\n"
        "@=\"default \\\"quoted\\\" value\"\n"
        "\"Count\"=dword:0000001e\n"
        "\"Blob\"=hex:01,02,03\n"
        "\"Path\"=hex(2):25,00,41,00,00,00\n"
        "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
        "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
        "  17,18,19,1a,1b,1c,1d,1e,1f\n"
        "\"Odd\"=hex(1):41,00,42\n\n"
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Halcyra Monitor\\Ports]\n"
        "\"HALCYRA1:\"=\"\"\n"
        "\"h\u00e9llo \u00fcml\u00e4ut\"=\"\u2603\"\n"
    )
    cases = [
        ("halcyra-machine", good, True, bytes([3, 200, 17])),
        ("crlf-and-bom", "\ufeff" + good.replace("\n", "\r\n"), False, b""),
        ("comments-and-blanks", "Windows Registry Editor Version 5.00\n; a comment\n  \n[HKEY_LOCAL_MACHINE\\A]\n"
                                "  \"x\"=dword:1\n[hkey_local_machine\\a\\B]\n\"y\"=hex(b):01,00,00,00,00,00,00,00\n",
         False, b""),
        ("unknown-escape", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"a\\qb\"\n", False, b""),
        ("continuation-at-end", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=hex:01,\\\n",
         False, b""),
        ("other-hive", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n", False, b""),
        ("value-before-section", "Windows Registry Editor Version 5.00\n\"x\"=\"y\"\n", False, b""),
    ]
    for name, text, rewrite, sizes in cases:
        seed = Seed().boolean(False).in_range(0 if rewrite else 1, 0, 15).in_range(len(sizes), 0, 64)
        seed.raw(sizes).raw(text.encode("utf-8"))
        write("fuzz_registry_file", name, seed)
    # Without the header, which the target then puts in front.
    seed = Seed().boolean(True).in_range(1, 0, 15).in_range(0, 0, 64).raw(good.split("\n", 1)[1].encode())
    write("fuzz_registry_file", "header-added", seed)


# ---- fuzz_settings_file: shape, the file, a pattern search ----------------------------------

def settings_file():
    cases = [
        ("element", 0, b'<?xml version="1.0"?>\n<Settings><CurrentPath>C:\\Program Files\\Halcyra</CurrentPath>'
                       b"</Settings>\n"),
        ("two-elements", 0, b"<a><CurrentPath>D:\\First</CurrentPath><CurrentPath>D:\\Second\\</CurrentPath></a>"),
        ("tag-at-the-start", 0, b"<CurrentPath>D:\\Apps</CurrentPath>"),
        ("entities-and-utf8", 1, b"D:\\Caf\xc3\xa9 &amp; Bar"),
        ("invalid-utf8", 1, b"D:\\\xff\xfe\xc3"),
        ("too-long", 1, b"a" * 259),
        ("closing-only", 2, b"</CurrentPath>"),
        ("empty-element", 1, b""),
    ]
    for name, shape, text in cases:
        seed = Seed().in_range(shape, 0, 2).in_range(len(text), 0, 65535).raw(text)
        # The pattern search: a pattern from the input ("Path") from offset 1.
        seed.boolean(False).raw(b"Path\\x")
        total = 0
        if shape == 1:
            total = len(b"<Settings><CurrentPath>") + len(text) + len(b"</CurrentPath></Settings>")
        elif shape == 2:
            total = len(b" <CurrentPath>") + len(text)
        else:
            total = len(text)
        seed.in_range(1, 0, total + 2)
        write("fuzz_settings_file", name, seed)


# ---- fuzz_enum_ports: infrared, level, alignment, buffer, ports ------------------------------

def enum_ports():
    cases = [
        # (name, infrared, level, misalignment, no buffer, extra, short, ports)
        ("level1-file-and-ir", True, 1, 0, False, 0, False, ["FILE:"]),
        ("level2-slack", False, 2, 0, False, 10, False, ["FILE:", "HALCYRA1:", "COM1:"]),
        ("level2-odd-buffer", False, 2, 1, False, 1, False, ["HALCYRA1:"]),
        ("one-byte-short", False, 1, 0, False, 0, True, ["FILE:", "COM1:"]),
        ("bad-level", False, 3, 0, False, 0, False, ["LPT1:"]),
        ("no-ports", False, 1, 0, True, 0, False, []),
        ("long-and-empty-names", True, 2, 4, False, 3, False, ["P" * 247, "", "P" * 248, "\ud800x"]),
    ]
    for name, infrared, level, misalignment, no_buffer, extra, short, ports in cases:
        seed = Seed().boolean(infrared).in_range(level, 0, 4).in_range(misalignment, 0, 15)
        seed.in_range(0 if no_buffer else 1, 0, 15).in_range(extra, 0, 64).boolean(short)
        seed.in_range(len(ports), 0, 16)
        for port in ports:
            seed.front += port.encode("utf-16-le", "surrogatepass") + b"\0\0"
        write("fuzz_enum_ports", name, seed)


# ---- fuzz_xcv_data: handle, then up to four calls -------------------------------------------

COMMANDS = ["MonitorUI", "ConfigureLPTPortCommandOK", "AddPort", "DeletePort", "PortExists", "PortIsValid",
            "GetTransmissionRetryTimeout", "SetDefaultCommConfig", "GetDefaultCommConfig"]
PORT_NAMES = ["HALCYRA1:", "halcyra1:", "HALCYRA2:", "COM1:", "FILE:", "LPT1:", "C:\\Windows\\probe.txt",
              "C:\\missing\\x.txt", "IR", "60", "COM3"]
OUTPUT_SIZES = [0, 3, 4, 35, 36, 51, 52, 60]


def xcv_call(seed, command, port=None, text=None, record=None, output=64, full_input=True, pad=True,
             input_size=None):
    seed.in_range(0, 0, 11).in_range(COMMANDS.index(command), 0, 8)
    if port is not None:
        seed.in_range(0, 0, 3).pick(PORT_NAMES.index(port), len(PORT_NAMES))
        size = 2 * (len(PORT_NAMES[PORT_NAMES.index(port)]) + 1)
    elif text is not None:
        seed.in_range(1, 0, 3).wide(text)
        size = 2 * (len(text) + 1)
    else:
        seed.in_range(3, 0, 3).in_range(len(record), 0, 600).raw(record)
        size = len(record)
    seed.in_range(1, 0, 15)  # an input is given
    seed.boolean(pad)
    if pad:
        size += (size % 2) + 2
    if input_size is None:
        seed.boolean(True)
    else:
        seed.boolean(False).in_range(input_size, 0, size)
    if output in OUTPUT_SIZES:
        seed.boolean(True).pick(OUTPUT_SIZES.index(output), len(OUTPUT_SIZES))
    else:
        seed.boolean(False).in_range(output, 0, 128)
    seed.in_range(1, 0, 15).in_range(1, 0, 7)  # output and needed places given


def xcv_data():
    comm = struct.pack("<I", 52) + bytes(48)
    sessions = {
        "monitor-ui-and-timeout": (u"", True, [dict(command="MonitorUI", port="FILE:", output=36),
                                               dict(command="GetTransmissionRetryTimeout", port="FILE:", output=3),
                                               dict(command="ConfigureLPTPortCommandOK", text="90"),
                                               dict(command="GetTransmissionRetryTimeout", port="FILE:", output=4)]),
        "add-and-delete": (u"", True, [dict(command="AddPort", text="HALCYRA7:", pad=False),
                                       dict(command="PortExists", text="HALCYRA7:", output=4),
                                       dict(command="DeletePort", text="halcyra7:"),
                                       dict(command="DeletePort", port="HALCYRA2:")]),
        "add-mis-sized": (u"", True, [dict(command="AddPort", text="HALCYRA8:", pad=True),
                                      dict(command="AddPort", text="COM1:", pad=False),
                                      dict(command="AddPort", text="HALCYRA9:", pad=False, input_size=18)]),
        "not-administrator": (u"HALCYRA1:", False, [dict(command="DeletePort", port="HALCYRA1:"),
                                                    dict(command="SetDefaultCommConfig", record=comm, pad=False),
                                                    dict(command="PortIsValid", port="C:\\Windows\\probe.txt")]),
        "comm-config": (u"COM1:", True, [dict(command="SetDefaultCommConfig", record=comm, pad=False),
                                         dict(command="GetDefaultCommConfig", text="COM1", output=52),
                                         dict(command="GetDefaultCommConfig", text="COM1", output=51),
                                         dict(command="SetDefaultCommConfig", record=comm[:40], pad=False)]),
        "unterminated": (u"", True, [dict(command="PortExists", record=b"A", pad=False, output=4),
                                     dict(command="ConfigureLPTPortCommandOK", record="34".encode("utf-16-le"),
                                          pad=False),
                                     dict(command="DeletePort", record="HALCYRA1:".encode("utf-16-le"), pad=False),
                                     dict(command="GetDefaultCommConfig", record="COM1".encode("utf-16-le"),
                                          pad=False, output=52)]),
        "unterminated-within-buffer": (u"", True, [dict(command="PortIsValid", port="COM1:", input_size=5),
                                                   dict(command="DeletePort", port="HALCYRA1:", input_size=18),
                                                   dict(command="AddPort", text="", pad=False),
                                                   dict(command="AddPort", text="Ne00:", pad=False)]),
        "port-is-valid": (u"", True, [dict(command="PortIsValid", port="C:\\missing\\x.txt"),
                                      dict(command="PortIsValid", text="C:\\Windows\\new.txt"),
                                      dict(command="PortIsValid", text="com9:"),
                                      dict(command="PortExists", port="FILE:", output=4)]),
    }
    for name, (obj, administrator, calls) in sessions.items():
        seed = Seed().in_range(0, 0, 3).wide(obj)
        if administrator:
            seed.boolean(True)
        else:
            seed.boolean(False).integral(0, 32, False)
        seed.in_range(1, 0, 3)  # no second handle
        seed.in_range(len(calls), 1, 4)
        for call in calls:
            xcv_call(seed, **call)
        write("fuzz_xcv_data", name, seed)


def main():
    command_line()
    bounded_format()
    join_strings()
    ui_trailer()
    registry_file()
    settings_file()
    enum_ports()
    xcv_data()
    return 0


if __name__ == "__main__":
    sys.exit(main())
