#!/usr/bin/env python3
"""Generate resources/factory_presets.xml: the 14 factory presets built into the plug-in.

The table below is the source of truth: one row per parameter (identifier, then the value text of
each preset in slot order), one column per preset, named in PRESET_NAMES. Each cell is written
into the file exactly as it stands: plain decimal numbers for continuous parameters, the value
texts ("On", "Dynamic", "9 dB", ...) for switches and selectors. MeterSource, MeterSpeed and
MasterBypass are never named, so every factory slot keeps its built-in value for them.

The file has the form the loader (product/parameters/FactoryPresets.cpp) reads:
    <presets>
      <preset _Name_="Default">
        <QuillfenLabs InputGain="0.0" SideHP="120" ... MeterMode="Relative"/>
      </preset>
      ...
    </presets>
7-bit ASCII, CR LF line ends, no XML declaration. CMake embeds every resources/*.xml file, so the
presets reach the code as QfrBinaryData::factory_presets_xml.

The unit test tests/unit/test_factory_presets.cpp holds the same values in a table of its own
(laid out per preset rather than per parameter), so a typo here or there makes it fail.

Usage: python3 scripts/gen_factory_presets.py [--check] [output path]
(default output: resources/factory_presets.xml of this project). With --check nothing is
written; the script exits with status 1 when the file differs from what it would write.
Only the Python standard library is needed.
"""

import os
import sys
from xml.sax.saxutils import quoteattr

PRESET_NAMES = [
    "Default", "Radiate", "Firm Touch", "Bus Driver", "Siberian Sunset", "Smooth Oppressor",
    "Opto", "Rounded", "More Colors", "Less Colorful", "Vocal", "Kick", "Snare", "Drum Bus",
]

# Parameter identifier, then one value text per preset (columns in PRESET_NAMES order).
ROWS = [
    ("InputGain",           "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0"),
    ("SideHP",              "120", "60", "140", "80", "120", "120", "40", "40", "40", "40", "120", "111", "68", "128"),
    ("SideHPOn",            "On", "On", "On", "On", "On", "On", "On", "On", "On", "On", "On", "On", "On", "On"),
    ("SideRotatorOn",       "Off", "Off", "On", "Off", "Off", "On", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off"),
    ("Attack",              "10", "8.1", "10", "5.0", "6.0", "6.0", "5.0", "69", "3.5", "0.24", "1.0", "13", "9.9", "9.6"),
    ("AttackMode",          "1.00", "0.0", "0.00", "0.50", "0.50", "0.30", "0.00", "0.15", "0.00", "1.00", "0.00", "1.00", "1.00", "1.00"),
    ("Release",             "100", "340", "50", "550", "70", "100", "376", "665", "331", "383", "186", "156", "148", "111"),
    ("Ratio",               "4.0", "2.0", "2.0", "4.0", "3.0", "4.0", "6.0", "3.0", "4.0", "3.3", "1.8", "5.6", "3.6", "3.9"),
    ("Threshold",           "-20.0", "-16.5", "-20.0", "-20.0", "-20.0", "-20.0", "-20.0", "-20.0", "-10.0", "-15.0", "-30.0", "-27.3", "-21.5", "-11.7"),
    ("Knee",                "0.50", "0.00", "0.10", "0.20", "1.00", "0.50", "1.00", "0.80", "1.00", "1.00", "0.00", "1.00", "1.00", "1.00"),
    ("Makeup",              "0.0", "0.0", "3.0", "3.0", "1.5", "4.0", "0.0", "0.0", "0.0", "0.0", "6.1", "0.5", "4.4", "0.2"),
    ("DualStage",           "Off", "On", "On", "Off", "On", "On", "On", "Off", "On", "On", "Off", "Off", "Off", "Off"),
    ("SecondaryAttack",     "2000", "3800", "250", "507", "533", "50", "630", "2000", "280", "149", "2000", "2000", "2000", "2000"),
    ("SecondaryRelease",    "2000", "600", "1000", "2000", "5000", "1038", "3318", "2000", "2139", "779", "2000", "2000", "2000", "2000"),
    ("SecondaryAttackMix",  "0.0", "16.5", "50.0", "0.0", "50.0", "30.0", "12.0", "0.0", "9.7", "0.0", "0.0", "0.0", "0.0", "0.0"),
    ("FeedbackMode",        "On", "On", "Off", "Off", "On", "On", "On", "Off", "On", "Off", "Off", "Off", "Off", "Off"),
    ("ReleaseRelax",        "On", "On", "Off", "Off", "On", "On", "On", "On", "On", "Off", "On", "On", "On", "On"),
    ("RatioSpecial",        "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off"),
    ("MidEQ",               "-12.0", "0.0", "1.0", "1.0", "0.0", "-4.0", "0.0", "0.0", "0.0", "0.0", "-1.9", "4.0", "-2.8", "1.6"),
    ("MidEQOn",             "Off", "Off", "Off", "Off", "Off", "On", "Off", "Off", "Off", "Off", "On", "On", "On", "On"),
    ("MidEQMode",           "Dynamic", "Static", "Dynamic", "Dynamic", "Static", "Dynamic", "Static", "Static", "Static", "Static", "Static", "Dynamic", "Static", "Dynamic"),
    ("Limiter",             "-1.0", "0.0", "-2.0", "0.0", "-1.0", "-1.0", "-1.0", "-1.0", "-1.0", "-1.0", "-12.0", "-3.6", "-4.1", "-3.6"),
    ("LimOn",               "Off", "Off", "On", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "On", "On", "On", "On"),
    ("SatOn",               "On", "Off", "Off", "Off", "On", "Off", "On", "On", "On", "On", "On", "On", "On", "On"),
    ("SatMode",             "Static", "Static", "Static", "Dynamic", "Static", "Static", "Static", "Static", "Dynamic", "Static", "Static", "Dynamic", "Dynamic", "Dynamic"),
    ("SatDrive",            "0.0", "0.0", "0.0", "9.0", "0.0", "4.0", "10.3", "2.4", "18.0", "9.2", "0.0", "0.0", "0.0", "0.0"),
    ("LoFi",                "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off"),
    ("DryMix",              "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0"),
    ("Output",              "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "-1.1", "0.0", "0.0", "0.0", "0.0"),
    ("StereoLink",          "On", "On", "On", "Off", "On", "On", "On", "On", "On", "On", "On", "On", "On", "On"),
    ("StereoLinkType",      "Normal", "Crossfeed", "Crossfeed", "Crossfeed", "Normal", "Normal", "Normal", "Normal", "Normal", "Normal", "Normal", "Normal", "Normal", "Crossfeed"),
    ("StereoLinkCrossover", "625", "250", "800", "800", "625", "625", "625", "625", "625", "625", "625", "263", "625", "263"),
    ("StereoMode",          "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo", "Stereo"),
    ("Quality",             "Precise", "Precise", "Precise", "Precise", "Precise", "Precise", "Precise", "Precise", "Precise", "Precise", "Precise", "Precise", "Precise", "Precise"),
    ("Bypass",              "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off"),
    ("SidechainMode",       "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC", "Int. SC"),
    ("DeltaMode",           "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off"),
    ("WidthThreshold",      "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0"),
    ("WidthMakeup",         "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0"),
    ("MeterRange",          "9 dB", "9 dB", "6 dB", "9 dB", "4 dB", "9 dB", "9 dB", "9 dB", "9 dB", "9 dB", "9 dB", "12 dB", "9 dB", "12 dB"),
    ("MeterMode",           "Relative", "Relative", "Relative", "Relative", "Relative", "Relative", "Relative", "Relative", "Relative", "Relative", "Relative", "Relative", "Relative", "Relative"),
]

# The parameters of the product in index order; the presets name the first 41 of them.
PARAMETER_ORDER = [
    "InputGain", "SideHP", "SideHPOn", "SideRotatorOn", "Attack", "AttackMode", "Release", "Ratio",
    "Threshold", "Knee", "Makeup", "DualStage", "SecondaryAttack", "SecondaryRelease",
    "SecondaryAttackMix", "FeedbackMode", "ReleaseRelax", "RatioSpecial", "MidEQ", "MidEQOn",
    "MidEQMode", "Limiter", "LimOn", "SatOn", "SatMode", "SatDrive", "LoFi", "DryMix", "Output",
    "StereoLink", "StereoLinkType", "StereoLinkCrossover", "StereoMode", "Quality", "Bypass",
    "SidechainMode", "DeltaMode", "WidthThreshold", "WidthMakeup", "MeterRange", "MeterMode",
    "MeterSource", "MeterSpeed", "MasterBypass",
]


def check_table():
    if [row[0] for row in ROWS] != PARAMETER_ORDER[:41]:
        sys.exit("rows are not the first 41 parameters in index order")
    for row in ROWS:
        if len(row) != 1 + len(PRESET_NAMES):
            sys.exit("row %s has %d values, not %d" % (row[0], len(row) - 1, len(PRESET_NAMES)))
        for text in row[1:]:
            if not text or text != text.strip():
                sys.exit("row %s has an empty or padded value %r" % (row[0], text))


def render():
    lines = ["<presets>"]
    for column, name in enumerate(PRESET_NAMES, start=1):
        attributes = " ".join("%s=%s" % (row[0], quoteattr(row[column])) for row in ROWS)
        lines.append("  <preset _Name_=%s>" % quoteattr(name))
        lines.append("    <QuillfenLabs %s/>" % attributes)
        lines.append("  </preset>")
    lines.append("</presets>")
    text = "\r\n".join(lines) + "\r\n"
    text.encode("ascii")  # raises on anything outside 7-bit ASCII
    return text.encode("ascii")


def main(argv):
    check = "--check" in argv
    paths = [a for a in argv if a != "--check"]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = paths[0] if paths else os.path.join(root, "resources", "factory_presets.xml")

    check_table()
    data = render()

    if check:
        try:
            with open(path, "rb") as f:
                same = f.read() == data
        except OSError:
            same = False
        if not same:
            print("%s differs from the table; run scripts/gen_factory_presets.py" % path)
            return 1
        return 0

    with open(path, "wb") as f:
        f.write(data)
    print("wrote %s (%d bytes)" % (path, len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
