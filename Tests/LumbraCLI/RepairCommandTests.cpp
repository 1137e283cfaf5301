// `lumbra repair` end to end: golden outputs, statuses and what is written.

#include <gtest/gtest.h>

#include <sstream>

#include "LumbraCLI/Dispatcher.hpp"
#include "LumbraCLI/CliSupport.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::testing::readFile;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;

using Outcome = lumbra::cli::testing::CliOutcome;

// Runs the repair command through the CLI's invoke helper and compares status, standard output,
// error output and the files left in a scratch folder. Status 2 stands for wrong usage and 1 for a
// repair that failed or could not start. A repair that ran reports its result on standard output,
// even a failed one, whereas refused paths and unreadable inputs give an "Error:" line on the
// error stream.
Outcome repair(const std::vector<std::string>& arguments) {
    std::vector<std::string> elements{"repair"};
    elements.insert(elements.end(), arguments.begin(), arguments.end());
    return lumbra::cli::testing::invoke(elements);
}

// The explicit length 14 is needed because the header contains zero bytes: without it the string
// would end after FF D8 FF E0. Each segment length of 00 04 counts its own two bytes plus two of
// payload. With 20 bytes of scan data and the end marker the image is 36 bytes long.
const std::string jpegBytes = std::string("\xFF\xD8\xFF\xE0\x00\x04\x01\x02\xFF\xDA\x00\x04\x00\x00", 14) +
                              std::string(20, 'x') + "\xFF\xD9";

TEST(RepairCommand, MissingArgumentsGiveTheUsageLine) {
    const std::string usage = "Usage: lumbra repair <damaged-file> [--ref <healthy.mp4>] --out <output-file>\n";
    // No arguments, no --out, and --out without its value: each must stop at the usage line.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"photo.jpg"}, {"photo.jpg", "--out"}}) {
        const Outcome outcome = repair(arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, usage);
    }
}

TEST(RepairCommand, PrintsTheSummaryAndABulletPerDiagnostic) {
    ScratchFolder folder;
    // Four bytes of junk before the image and four after it account for the two fixes and both
    // counts of 4 in the output.
    writeFile(folder.file("photo.jpg"), "junk" + jpegBytes + "tail");
    Outcome outcome = repair({folder.file("photo.jpg"), "--out", folder.file("fixed.jpg")});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out,
              "OK: JPEG structure healed (2 fix(es) applied).\n"
              "  \xE2\x80\xA2 Stripped 4 corrupted leading bytes before SOI (FF D8 FF).\n"
              "  \xE2\x80\xA2 Trimmed 4 trailing garbage bytes after EOI (FF D9).\n");
    // Healing only cuts here: what is left must equal the intact image byte for byte.
    EXPECT_EQ(readFile(folder.file("fixed.jpg")), jpegBytes);

    // An unknown kind gets the JPEG repair as the last resort.
    writeFile(folder.file("notes.txt"), "nothing to heal");
    outcome = repair({folder.file("notes.txt"), "--out", folder.file("notes.out")});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "FAILED: No valid JPEG Start-of-Image (FF D8 FF) marker found in file.\n");
    EXPECT_FALSE(std::filesystem::exists(folder.file("notes.out")));

    writeFile(folder.file("clip.mov"), "not much of a movie");
    // No --ref is passed, so the movie repair stops before it can rebuild anything.
    outcome = repair({folder.file("clip.mov"), "--out", folder.file("clip.out.mov")});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "FAILED: MP4/MOV repair requires a healthy reference video from the same camera.\n");
}

TEST(RepairCommand, RefusedOutputsAndUnreadableInputsPrintTheErrorLineAndWriteNothing) {
    ScratchFolder folder;
    writeFile(folder.file("photo.jpg"), "junk" + jpegBytes);
    // Input and output are the same path, which would overwrite the only copy of the damaged file.
    // The command refuses, and the read below shows the file unchanged.
    Outcome outcome = repair({folder.file("photo.jpg"), "--out", folder.file("photo.jpg")});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error: Recovery blocked: destination (" + folder.file("photo.jpg") +
                               ") cannot be inside the scanned source (" + folder.file("photo.jpg") + ").\n");
    EXPECT_EQ(readFile(folder.file("photo.jpg")), "junk" + jpegBytes);

    outcome = repair({folder.file("missing.jpg"), "--out", folder.file("out.jpg")});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Error: cannot read " + folder.file("missing.jpg") + ": No such file or directory\n");

    // "--out" first: it is taken as the damaged file's name.
    outcome = repair({"--out", folder.file("out.jpg")});
    // Two words are enough to get past the usage check, so the status is 1 for a failed read, not
    // 2.
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Error: cannot read --out: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(folder.file("out.jpg")));
}

TEST(RepairCommand, BoxTypesFromTheFileArePrintedEscaped) {
    ScratchFolder folder;
    // Builds an MP4 box: a four-byte big-endian size that includes the 8-byte header, then the
    // type, then the payload. The type must be exactly four characters or the header no longer
    // fits the size.
    auto box = [](const std::string& type, const std::string& payload) {
        const auto size = static_cast<std::uint32_t>(payload.size() + 8);
        return std::string{char(size >> 24), char(size >> 16), char(size >> 8), char(size)} + type + payload;
    };
    // The first type is the escape byte followed by "[2J", a terminal's clear-screen sequence.
    // Payloads of 4 and 5 bytes give the sizes 12 and 13 expected in the list of damaged atoms.
    writeFile(folder.file("damaged.mp4"), box("\x1B[2J", "abcd") + box("mdat", "media"));
    writeFile(folder.file("reference.mp4"), box("mdat", "media") + box("moov", box("free", "")));
    const Outcome outcome =
        repair({folder.file("damaged.mp4"), "--ref", folder.file("reference.mp4"), "--out", folder.file("out.mp4")});
    // The reference's movie index holds no track, so where ffmpeg can check the rebuilt file it
    // finds nothing to decode and the repair is reported as failed; without ffmpeg nothing checks it.
    EXPECT_EQ(outcome.status, lumbra::testing::haveProgram("ffmpeg") ? 1 : 0);
    // Only this line is searched for, since the rest of the output may differ with ffmpeg's
    // presence.
    EXPECT_NE(outcome.out.find("  \xE2\x80\xA2 Damaged atoms: \\x1B[2J(12B), mdat(13B)\n"), std::string::npos)
        << outcome.out;
    // The raw escape byte must not appear anywhere in the output, not just in the line above.
    EXPECT_EQ(outcome.out.find('\x1B'), std::string::npos);
}

}  // namespace
