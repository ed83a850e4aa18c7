#!/usr/bin/env python3
"""The symbol check's reading of nm output, on lines as GNU nm writes them."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_symbols import clashes, strong_definitions  # noqa: E402

BASE = """
regular_file.cpp.o:
0000000000000120 T join_path(std::basic_string_view<char, std::char_traits<char> >, std::basic_string_view<char, std::char_traits<char> >)
0000000000000000 W std::vector<int, std::allocator<int> >::~vector()
0000000000000008 u guard variable for quoted(std::basic_string_view<char, std::char_traits<char> >)::table
0000000000000010 B counter
0000000000000000 R pinned_digest
0000000000000000 V vtable for Widget

program_output.cpp.o:
0000000000000040 T ignore_write_signals()
"""

EXPORT = """
export_output.cpp.o:
0000000000000030 T ignore_write_signals()
0000000000000000 W std::vector<int, std::allocator<int> >::~vector()
                 i resolved_memcpy
"""


class StrongDefinitions(unittest.TestCase):
    def test_keeps_strong_definitions_whole_and_drops_weak_and_unique_ones(self):
        names = strong_definitions(BASE)
        self.assertIn("join_path(std::basic_string_view<char, std::char_traits<char> >, "
                      "std::basic_string_view<char, std::char_traits<char> >)", names)
        self.assertIn("counter", names)
        self.assertIn("pinned_digest", names)
        self.assertIn("ignore_write_signals()", names)
        self.assertNotIn("std::vector<int, std::allocator<int> >::~vector()", names)
        self.assertNotIn("vtable for Widget", names)
        self.assertEqual(len(names), 4)

    def test_reads_a_line_without_a_value(self):
        self.assertEqual(strong_definitions(EXPORT), {"ignore_write_signals()", "resolved_memcpy"})


class Clashes(unittest.TestCase):
    def test_names_each_symbol_two_libraries_define(self):
        found = clashes({"libcore.a": strong_definitions(BASE), "libexport.a": strong_definitions(EXPORT)})
        self.assertEqual(found, {"ignore_write_signals()": ["libcore.a", "libexport.a"]})

    def test_the_sanitizers_bookkeeping_is_no_clash(self):
        instrumented = "0000000000000000 B ___asan_globals_registered\n0000000000000000 T f()"
        found = clashes({"liba.a": strong_definitions(instrumented), "libb.a": strong_definitions(instrumented)})
        self.assertEqual(found, {"f()": ["liba.a", "libb.a"]})

    def test_an_inline_copy_beside_a_definition_is_no_clash(self):
        strong = strong_definitions("0000000000000000 T f()")
        inline = strong_definitions("0000000000000000 W f()")
        self.assertEqual(clashes({"liba.a": strong, "libb.a": inline}), {})


if __name__ == "__main__":
    unittest.main()
