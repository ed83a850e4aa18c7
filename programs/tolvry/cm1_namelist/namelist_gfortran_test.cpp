// gfortran's NAMELIST reader is the peer: random namelists over the declared groups, in the
// spellings both readers take, must give gfortran's bits for every value tolvry accepts.
// Left out by design: REALs that overflow binary32 (tolvry refuses them) and integers beyond
// 32 bits (gfortran's default INTEGER, which CM1 declares, cannot hold them).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>

#include "cm1_namelist/canonical_namelist.h"
#include "cm1_namelist/cm1_namelist_test_support.h"
#include "cm1_namelist/namelist_parser.h"
#include "test_support/test_support.h"

namespace {

// Maps each field type to the Fortran declaration used in the generated reader. REAL is gfortran's
// default (binary32) and double precision is binary64.
std::string fortran_type(NamelistFieldType type) {
    switch (type) {
        case NamelistFieldType::integer:
            return "integer";
        case NamelistFieldType::logical:
            return "logical";
        case NamelistFieldType::real32:
            return "real";
        case NamelistFieldType::real64:
            return "double precision";
        case NamelistFieldType::string:
            break;
    }
    return "character(len=256)";
}

// Prints a field as "group.field value". REALs are printed as hex of their bits via transfer into
// a default integer or an 8-byte integer (z8.8, z16.16), so the output can be compared with
// namelist_value_test_text bit for bit.
std::string fortran_print(const std::string& group, const std::string& field, NamelistFieldType type) {
    const std::string label = "'" + group + "." + field + "'";
    switch (type) {
        case NamelistFieldType::integer:
            return "write(*,'(a,1x,i0)') " + label + ", " + field;
        case NamelistFieldType::logical:
            return "write(*,'(a,1x,l1)') " + label + ", " + field;
        case NamelistFieldType::real32:
            return "write(*,'(a,1x,z8.8)') " + label + ", transfer(" + field + ", 0)";
        case NamelistFieldType::real64:
            return "write(*,'(a,1x,z16.16)') " + label + ", transfer(" + field + ", 0_8)";
        case NamelistFieldType::string:
            break;
    }
    return "write(*,'(a,1x,a)') " + label + ", trim(" + field + ")";
}

// One subroutine a group: it reads its group from the file and prints every field as
// "group.field value"; the program calls the subroutines of the groups named after the path.
std::string fortran_reader(const SupportFieldTable& table) {
    // The main program reads the file path, then calls read_<group> for each later argument. Only
    // the groups present in a namelist are read, because reading a group that is absent from the
    // file would fail.
    std::ostringstream src;
    src << "program read_groups\n  character(len=4096) :: path\n  character(len=64) :: group\n  integer :: i\n"
        << "  call get_command_argument(1, path)\n  do i = 2, command_argument_count()\n"
        << "    call get_command_argument(i, group)\n    select case (trim(group))\n";
    for (const auto& [group, fields] : table)
        src << "    case ('" << group << "')\n      call read_" << group << "(path)\n";
    src << "    end select\n  end do\ncontains\n";
    for (const auto& [group, fields] : table) {
        src << "  subroutine read_" << group << "(path)\n    character(len=*), intent(in) :: path\n";
        for (const auto& [field, type] : fields)
            src << "    " << fortran_type(type) << " :: " << field << "\n";
        src << "    namelist /" << group << "/ ";
        // This breaks the namelist statement with a continuation before the 5th, 9th and later
        // names. For names a,b,c,d,e: n goes 1→"", 2→", ", 3→", ", 4→", ", then 5 gives 5 % 4 ==
        // 1, so e follows ", &" and a new line.
        std::size_t n = 0;
        for (const auto& [field, type] : fields)
            src << (n++ == 0 ? "" : n % 4 == 1 ? ", &\n      " : ", ") << field;
        src << "\n    open(10, file=trim(path), status='old', action='read')\n    read(10, nml=" << group
            << ")\n    close(10)\n";
        for (const auto& [field, type] : fields)
            src << "    " << fortran_print(group, field, type) << "\n";
        src << "  end subroutine\n";
    }
    src << "end program\n";
    return src.str();
}

// One seeded generator drives every random choice, so a given seed always produces the same
// namelists.
struct Spelling {
    std::mt19937_64 random;
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); }
    bool coin() { return pick(2) == 0; }

    // Mode 0 keeps the name, mode 1 upper-cases all of it, and mode 2 upper-cases each letter on a
    // coin toss.
    std::string mixed_case(const std::string& name) {
        std::string out = name;
        const std::size_t mode = pick(3);
        for (char& c : out) {
            if (mode == 1 || (mode == 2 && coin())) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return out;
    }

    std::string digits(std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(static_cast<char>('0' + pick(10)));
        return out;
    }

    // Values stay inside the 32-bit range. A non-negative value sometimes gets a "+" and zero to
    // two leading zeros, for example "+007".
    std::string integer() {
        const std::int64_t value = std::uniform_int_distribution<std::int64_t>(INT32_MIN, INT32_MAX)(random);
        std::string text = std::to_string(value);
        if (value >= 0 && coin()) text = "+" + std::string(pick(3), '0') + text;
        return text;
    }

    // Each form is read by its first letter after an optional period, which is why "tx" and
    // "fault" count as true and false.
    std::string logical() {
        static const char* forms[] = {"T",  "F",  ".true.", ".FALSE.", "true", "false", ".t",
                                      ".f", "t.", ".T.",    ".F.",     "tx",   "fault", ".true"};
        return forms[pick(std::size(forms))];
    }

    // A REAL literal whose magnitude stays within the finite range of the type (decimal
    // exponents of the leading digit from min_exp to max_exp).
    std::string real(int min_exp, int max_exp) {
        // whole is the number of digits before the point (0 to 3). When it is 0, the fraction gets
        // at least one digit so the literal is never empty.
        const std::size_t whole = pick(4);
        const std::size_t fraction = whole == 0 ? 1 + pick(12) : pick(12);
        std::string mantissa = whole == 0 ? "" : std::to_string(1 + pick(9)) + digits(whole - 1);
        // With no fraction digits, a trailing point is added on a coin toss, giving forms like
        // "12.".
        if (fraction > 0 || coin()) mantissa += "." + digits(fraction);
        if (whole == 0 && coin()) mantissa = "0" + mantissa;
        // lead is the power of ten of the first written digit: "123" gives 2 and ".5" gives -1.
        // The exponent range keeps lead + exponent strictly inside min_exp..max_exp. For real(-44,
        // 37) with whole = 2, lead = 1 and the exponent is drawn from -44 to 35.
        const int lead = whole > 0 ? static_cast<int>(whole) - 1 : -1;
        const int exponent = std::uniform_int_distribution<int>(min_exp - lead + 1, max_exp - lead - 1)(random);
        std::string sign = pick(3) == 0 ? "-" : pick(4) == 0 ? "+" : "";
        const std::size_t form = pick(6);
        // Form 0 drops the exponent only when it is 0; otherwise it falls through to the lettered
        // form.
        if (form == 0 && exponent == 0) return sign + mantissa;
        const std::string magnitude = std::to_string(std::abs(exponent));
        const std::string exp_sign = exponent < 0 ? "-" : coin() ? "+" : "";
        static const char* letters[] = {"e", "E", "d", "D"};
        // Form 5 uses Fortran's letterless exponent, which always carries an explicit sign.
        if (form == 5) return sign + mantissa + (exponent < 0 ? "-" : "+") + magnitude;  // 1.5-3
        return sign + mantissa + letters[pick(4)] + exp_sign + magnitude;
    }

    // The REAL bounds keep literals inside the finite range of binary32 and binary64. Strings are
    // always the same quoted word.
    std::string value(NamelistFieldType type) {
        switch (type) {
            case NamelistFieldType::integer:
                return integer();
            case NamelistFieldType::logical:
                return logical();
            case NamelistFieldType::real32:
                return real(-44, 37);
            case NamelistFieldType::real64:
                return real(-300, 300);
            case NamelistFieldType::string:
                break;
        }
        return "'text'";
    }

    std::string separator() {
        static const char* forms[] = {", ", "\n ", " ", ",\n", " ! note\n  ", "\t"};
        return forms[pick(std::size(forms))];
    }
};

// A namelist over a random choice of groups and fields; returns the text and the groups.
std::string random_namelist(Spelling& s, const SupportFieldTable& table, std::vector<std::string>& groups) {
    // Each group is kept with chance 1/3 and each field of a kept group with chance 2/3. Only kept
    // groups are added to the list, which fixes the groups the Fortran reader is asked to read.
    std::string text = s.coin() ? "! generated\n" : "";
    for (const auto& [group, fields] : table) {
        if (s.pick(3) != 0) continue;
        groups.push_back(group);
        const bool dollar = s.coin();
        text += (dollar ? "$" : "&") + s.mixed_case(group) + "\n";
        for (const auto& [field, type] : fields) {
            if (s.pick(3) == 0) continue;
            text += " " + s.mixed_case(field) + (s.coin() ? " = " : "=") + s.value(type) + s.separator();
        }
        static const char* ends[] = {"/", "&end", "$end", "$END", "&END"};
        text += std::string(ends[s.pick(5)]) + "\n";
    }
    return text;
}

// Maps "group.field" to a lower-cased value, with T and F turned into true and false, so it
// matches the spelling of namelist_value_test_text.
std::map<std::string, std::string> read_lines(const std::string& out) {
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    std::string name, value;
    // gfortran writes Z digits in upper case and logicals as T or F.
    while (lines >> name >> value) {
        for (char& c : value)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        values[name] = value == "t" ? "true" : value == "f" ? "false" : value;
    }
    return values;
}

// Has gfortran read the namelist file and compares every value of the document; returns
// how many were compared.
std::size_t compare_with_gfortran(const std::filesystem::path& reader, const std::filesystem::path& path,
                                  std::string_view text, const std::vector<std::string>& groups,
                                  const NamelistDocument& document) {
    // Each round overwrites the same file path.
    write_file_bytes(path, text);
    std::vector<std::string> args = {path.string()};
    args.insert(args.end(), groups.begin(), groups.end());
    const ProgramRun peer = run_program(reader, args);
    EXPECT_EQ(peer.exit_status, 0) << peer.err;
    const std::map<std::string, std::string> fortran = read_lines(peer.out);
    std::size_t compared = 0;
    for (const auto& [group, fields] : document.groups) {
        for (const auto& [field, value] : fields) {
            const std::string name = group + "." + field;
            const auto found = fortran.find(name);
            // A field gfortran did not print is shown as "(not printed)", so it fails the check
            // instead of being skipped.
            EXPECT_EQ(found == fortran.end() ? "(not printed)" : found->second, namelist_value_test_text(value))
                << name;
            ++compared;
        }
    }
    return compared;
}

// The normalized text is checked the same way: gfortran must read it to the source's bits,
// and normalizing it again must give the same document.
TEST(GfortranPeer, ReadsRandomNamelistsAndTheirNormalizedTextToTheSameBits) {
    // -ffree-line-length-none lets the generated source keep its long write and declaration lines.
    NIMBREL_REQUIRE_PEER("gfortran");
    const Result<SupportFieldTable> table = decode_support_field_table();
    ASSERT_TRUE(table.has_value()) << table.error();
    TempDir dir;
    write_file_bytes(dir / "read_groups.f90", fortran_reader(*table));
    const std::filesystem::path reader = dir / "read_groups";
    const ProgramRun build =
        run_program(find_on_path("gfortran"),
                    {"-ffree-line-length-none", (dir / "read_groups.f90").string(), "-o", reader.string()});
    ASSERT_EQ(build.exit_status, 0) << build.err;

    // The seed is fixed, so every run checks the same twelve namelists.
    Spelling spelling{std::mt19937_64(20211)};
    std::size_t compared = 0;
    for (int round = 0; round < 12; ++round) {
        std::vector<std::string> groups;
        const std::string text = random_namelist(spelling, *table, groups);
        // A round that picked no group is skipped, because the reader would have no group to read.
        if (groups.empty()) continue;
        SCOPED_TRACE(text);
        const Result<NamelistDocument> document = parse_namelist_document(text);
        ASSERT_TRUE(document.has_value()) << document.error();
        compared += compare_with_gfortran(reader, dir / "source.nml", text, groups, *document);

        // The canonical text must parse to the same hash, render to itself again, and read in
        // gfortran to the bits of the source document, which is why the original document is
        // passed in.
        ASSERT_TRUE(normalize_round_trip(*document).has_value());
        const std::string canonical = render_canonical_namelist(*document);
        const Result<NamelistDocument> again = parse_namelist_document(canonical);
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(again->document_sha256, document->document_sha256);
        EXPECT_EQ(render_canonical_namelist(*again), canonical);
        compared += compare_with_gfortran(reader, dir / "canonical.nml", canonical, groups, *document);
    }
    // This bounds the total number of comparisons over both texts in all rounds, so a generator
    // that produced almost nothing would fail.
    EXPECT_GT(compared, 2000u);
}

}  // namespace
