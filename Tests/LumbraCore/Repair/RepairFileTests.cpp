// The file layer: reports, refused outputs and inputs, the ffmpeg pass behind
// its seam, kind detection and the batch.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "IvraKit/Formatting/IvraChecksum.hpp"
#include "LumbraCore/Engine/Repair/MediaRepairEngine.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "RepairTestSupport.hpp"

namespace {

using namespace lumbra::repairtest;
using namespace std::literals;
using lumbra::MediaRepairEngine;
using lumbra::MediaRepairKind;
using lumbra::MediaRepairReport;
using lumbra::RecoverySafetyError;
using lumbra::testing::readFile;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;

// The iterator-range string constructor keeps embedded NUL bytes, which the binary samples here
// are full of; building from a C string would cut them off at the first zero.
void writeBytes(const std::string& path, const Bytes& bytes) { writeFile(path, std::string(bytes.begin(), bytes.end())); }
Bytes readBytes(const std::string& path) {
    const std::string text = readFile(path);
    return Bytes(text.begin(), text.end());
}

// Sorted because directory_iterator gives entries in no fixed order, while callers compare against
// literal lists. Dot files are included, so a leftover temporary file makes such a comparison
// fail. Subfolders are listed by name but not entered.
std::vector<std::string> folderListing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RepairFiles, FileReadsAndSearchesAgreeWithMemoryOnesAcrossWindowEdges) {
    // Signatures placed across the edges of the small first window and of the
    // 1 MiB windows after it, where a search has to overlap two windows.
    const std::size_t first = lumbra::repair::FileByteSource::firstWindowBytes;
    // Every position below is derived from these two constants, so the straddling cases follow
    // along if the window sizes change.
    const std::size_t large = lumbra::repair::FileByteSource::windowBytes;
    Bytes bytes(3 * large + 100, 0x20);
    const Bytes signature = bytesOf("PK\x03\x04"sv);
    // With a four-byte signature, first - 2 puts two bytes on either side of the first edge, first
    // + large - 3 puts three before the next edge and one after it, and 2 * large - 1 puts a
    // single byte before a multiple of the large size. The final place, 3 * large + 96, ends
    // exactly at the file's last byte, since the file is 3 * large + 100 long.
    const std::vector<std::size_t> places{0, first - 2, first + large - 3, 2 * large - 1, 3 * large + 96};
    for (const std::size_t at : places) std::copy(signature.begin(), signature.end(), bytes.begin() + static_cast<long>(at));
    ScratchFolder folder;
    writeBytes(folder.file("big.bin"), bytes);
    const int fd = open(folder.file("big.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const lumbra::repair::FileByteSource file(fd, bytes.size(), folder.file("big.bin"));
    // The in-memory source serves as the reference result: the test holds no expected offsets of
    // its own and only demands that both sources answer alike.
    const lumbra::repair::MemoryByteSource memory(bytes);
    // The start points lie before, on and just after the planted signatures; 3 * large + 97 begins
    // one byte into the last one, so that one can no longer match whole. Some pairs have `to`
    // below `from`, which covers reversed ranges. An end of 2 * large + 2 falls one byte short of
    // the signature that starts at 2 * large - 1 and ends at 2 * large + 3.
    for (const std::uint64_t from : {0ul, 1ul, first - 10, first + large - 3, 2 * large - 1, 2 * large, 3 * large + 97})
        for (const std::uint64_t to : {first, 2 * large + 2, static_cast<std::uint64_t>(bytes.size())}) {
            EXPECT_EQ(file.find(signature, from, to), memory.find(signature, from, to)) << from << " " << to;
            EXPECT_EQ(file.read(from, 30), memory.read(from, 30)) << from;
        }
    // One read longer than a whole large window, starting five bytes before the first edge, so its
    // result has to be put together from more than one window.
    EXPECT_EQ(file.read(first - 5, large + 10), memory.read(first - 5, large + 10));
    // Only three bytes remain here although 30 are requested, so both sources must treat the end
    // of the data in the same way.
    EXPECT_EQ(file.read(bytes.size() - 3, 30), memory.read(bytes.size() - 3, 30));
    // The descriptor was opened by the test and is closed here, after the last read through
    // `file`.
    close(fd);
}

TEST(RepairFiles, ReportsPathsSizesAndTheDigestOfTheWrittenFile) {
    ScratchFolder folder;
    // The expected output is jpeg() alone, so the repair has to drop exactly these 100 leading
    // bytes and keep the rest unchanged.
    const Bytes input = filler(100) + jpeg();
    writeBytes(folder.file("in.jpg"), input);
    // None of these three nested folders exists yet; the repair has to create the whole chain.
    const std::string output = folder.file("made/for/you/out.jpg");
    const MediaRepairReport report = MediaRepairEngine().repairJPEG(folder.file("in.jpg"), output);
    EXPECT_TRUE(report.succeeded);
    EXPECT_EQ(report.kind, MediaRepairKind::jpegHeaderHeal);
    EXPECT_EQ(report.inputPath, folder.file("in.jpg"));
    EXPECT_EQ(report.outputPath, output);
    EXPECT_EQ(report.inputBytes, static_cast<std::int64_t>(input.size()));
    EXPECT_EQ(report.outputBytes, static_cast<std::int64_t>(jpeg().size()));
    EXPECT_EQ(readBytes(output), jpeg());
    // The digest is recomputed from the file on disk, which ties the report to what was really
    // written rather than to a buffer in memory.
    EXPECT_EQ(report.sha256, ivra::IvraChecksum::sha256(output));
    // Repairing the same input to the same output again must still give a new report id. This
    // second run also overwrites the first output, so the listing below covers replacement as well
    // as creation.
    EXPECT_NE(report.id, MediaRepairEngine().repairJPEG(folder.file("in.jpg"), output).id);
    EXPECT_EQ(folderListing(folder.path() / "made/for/you"), std::vector<std::string>{"out.jpg"});
}

TEST(RepairFiles, AFileWithoutItsMarkerWritesNothing) {
    ScratchFolder folder;
    writeFile(folder.file("in.pdf"), "not a document");
    const auto report = MediaRepairEngine().repairPDF(folder.file("in.pdf"), folder.file("out/out.pdf"));
    EXPECT_FALSE(report.succeeded);
    EXPECT_EQ(report.outputBytes, 0);
    // "not a document" is 14 bytes long: the input size is reported even when the repair fails,
    // while the output size stays 0 and the digest is absent.
    EXPECT_EQ(report.inputBytes, 14);
    EXPECT_EQ(report.sha256, std::nullopt);
    EXPECT_TRUE(report.diagnostics.empty());
    // Not even the parent folder of the output may be left behind, so a failed repair has no
    // visible effect on disk.
    EXPECT_FALSE(std::filesystem::exists(folder.file("out")));
}

TEST(RepairFiles, AnExistingRegularFileIsReplaced) {
    ScratchFolder folder;
    writeBytes(folder.file("in.jpg"), jpeg());
    writeFile(folder.file("out.jpg"), "an older copy");
    EXPECT_TRUE(MediaRepairEngine().repairJPEG(folder.file("in.jpg"), folder.file("out.jpg")).succeeded);
    EXPECT_EQ(readBytes(folder.file("out.jpg")), jpeg());
    // The exact listing proves that replacing the old copy leaves no backup or temporary file
    // beside it.
    EXPECT_EQ(folderListing(folder.path()), (std::vector<std::string>{"in.jpg", "out.jpg"}));
}

TEST(RepairFiles, OutputsThatAreAnInputOrNotARegularFileAreRefusedBeforeAnyWrite) {
    ScratchFolder folder;
    // The five extra bytes make the input differ from its repaired form, so a write through any of
    // the aliases below would show up in the final content comparison.
    const Bytes damaged = filler(5) + jpeg();
    writeBytes(folder.file("in.jpg"), damaged);
    ASSERT_EQ(symlink(folder.file("in.jpg").c_str(), folder.file("link.jpg").c_str()), 0);
    // A hard link has its own name and is not a symlink, so neither comparing nor resolving paths
    // reveals that it is the input; only the file's identity on disk does.
    ASSERT_EQ(link(folder.file("in.jpg").c_str(), folder.file("hard.jpg").c_str()), 0);
    // The target does not exist, so opening this link for writing with creation allowed would make
    // elsewhere.jpg outside the requested name. The last check of the test looks for that file.
    ASSERT_EQ(symlink(folder.file("elsewhere.jpg").c_str(), folder.file("dangling.jpg").c_str()), 0);
    ASSERT_EQ(mkfifo(folder.file("pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_directory(folder.file("dir.jpg"));
    struct Case {
        std::string output;
        RecoverySafetyError::Kind kind;
    };
    // The first four outputs are the input under another spelling or link and must be reported as
    // touching the source. The other three are not the input, but neither are they regular files
    // that could be replaced, so they get the other error kind.
    const std::vector<Case> cases = {
        {folder.file("in.jpg"), RecoverySafetyError::Kind::destinationInsideSourceDirectory},
        {folder.file("./in.jpg"), RecoverySafetyError::Kind::destinationInsideSourceDirectory},
        {folder.file("link.jpg"), RecoverySafetyError::Kind::destinationInsideSourceDirectory},
        {folder.file("hard.jpg"), RecoverySafetyError::Kind::destinationInsideSourceDirectory},
        {folder.file("dangling.jpg"), RecoverySafetyError::Kind::destinationNotWritable},
        {folder.file("pipe.jpg"), RecoverySafetyError::Kind::destinationNotWritable},
        {folder.file("dir.jpg"), RecoverySafetyError::Kind::destinationNotWritable},
    };
    // Taken after all links, the pipe and the folder are in place, so the later comparison shows
    // only what the refused repairs changed.
    const auto before = folderListing(folder.path());
    for (const Case& c : cases) {
        // A plain EXPECT_THROW could not look at the error's kind, hence the explicit try block.
        // ADD_FAILURE does not end the test, so one accepted output does not hide the results for
        // the remaining ones.
        try {
            MediaRepairEngine().repairJPEG(folder.file("in.jpg"), c.output);
            ADD_FAILURE() << c.output << " was accepted";
        } catch (const RecoverySafetyError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.output;
        }
    }
    EXPECT_EQ(readBytes(folder.file("in.jpg")), damaged);
    EXPECT_EQ(folderListing(folder.path()), before);
    EXPECT_FALSE(std::filesystem::exists(folder.file("elsewhere.jpg")));
}

TEST(RepairFiles, InputsThatCannotBeReadThrowAndAFIFOIsNotWaitedFor) {
    ScratchFolder folder;
    // Nothing ever opens this pipe for writing, so an ordinary blocking open for reading would
    // wait forever and hang the test instead of failing it.
    ASSERT_EQ(mkfifo(folder.file("pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_directory(folder.file("folder.jpg"));
    // These are four different obstacles: no file at all, a pipe, a folder, and a device that
    // opens without trouble and reads as empty. The last one shows that a successful open is not
    // enough; the input has to be a regular file.
    for (const std::string& input : {folder.file("missing.jpg"), folder.file("pipe.jpg"), folder.file("folder.jpg"),
                                    std::string("/dev/null")}) {
        EXPECT_THROW(MediaRepairEngine().repairJPEG(input, folder.file("out.jpg")), std::system_error) << input;
        EXPECT_THROW(MediaRepairEngine().repairZIPArchive(input, folder.file("out.zip")), std::system_error) << input;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file("out.jpg")));
}

// The sv suffix keeps the four trailing NULs, giving an 8-byte payload and a 16-byte box with its
// header. It has to stay above the two clips, because constants in one source file are initialised
// in order and both clips copy it.
const Bytes ftypBox = box("ftyp", bytesOf("qt  \0\0\0\0"sv));
// The chunk offset 24 is the first media byte: 16 bytes of `ftyp` plus the 8-byte `mdat` header.
// The `moov` box comes to 36 bytes, from a 20-byte `stco` (8 header, 4 version and flags, 4 count,
// 4 for one entry) and 8 more for each of `trak` and `moov`.
const Bytes referenceClip = ftypBox + box("mdat", filler(32)) + box("moov", box("trak", chunkOffsetBox("stco", {24})));
// Has media data but no `moov`. Its payload also starts at offset 24, so the reference's chunk
// offset fits it without adjustment, and its 0x44 bytes tell its media apart from the reference's.
const Bytes damagedClip = ftypBox + box("mdat", filler(10, 0x44));

/// Stands in for ffmpeg: `behaviour` answers the remux, `decoding` the decode
/// check (a clean decode unless a test says otherwise).
struct FakeFFmpeg {
    using Behaviour = std::function<ivra::IvraProcessResult(const std::vector<std::string>&)>;
    using Decoding = std::function<ivra::IvraProcessResult()>;

    explicit FakeFFmpeg(Behaviour remux, Decoding decode = [] { return ivra::IvraProcessResult{}; })
        : behaviour(std::move(remux)), decoding(std::move(decode)) {}

    std::vector<std::vector<std::string>> calls;  ///< the remux runs
    Behaviour behaviour;
    Decoding decoding;
    std::vector<std::vector<std::string>> decodeCalls;

    // The returned runner captures `this`, so the fake must outlive the tool made from it. Both
    // kinds of run arrive through the same runner and are told apart by the last argument: "-" for
    // the decode check, a file path for the remux. Each call is recorded before its answer is
    // produced, so a run that throws is still counted.
    lumbra::FFmpegRemuxTool tool() {
        return {[] { return std::optional<std::filesystem::path>("/opt/fake/ffmpeg"); },
                [this](const std::filesystem::path&, const std::vector<std::string>& arguments) {
                    if (arguments.back() == "-") {
                        decodeCalls.push_back(arguments);
                        return decoding();
                    }
                    calls.push_back(arguments);
                    return behaviour(arguments);
                }};
    }
};

ivra::IvraProcessResult exited(int status) {
    ivra::IvraProcessResult result;
    result.exitCode = status;
    return result;
}

// Each test gets a new fixture object and so a new folder with both clips freshly written; tests
// may overwrite either clip without affecting one another.
class VideoRepair : public ::testing::Test {
protected:
    void SetUp() override {
        writeBytes(folder.file("damaged.mov"), damagedClip);
        writeBytes(folder.file("reference.mov"), referenceClip);
    }
    MediaRepairReport repair(const lumbra::FFmpegRemuxTool& tool, bool remux = true) {
        return MediaRepairEngine().repairTruncatedMP4(folder.file("damaged.mov"), folder.file("reference.mov"),
                                                      folder.file("out.mov"), remux, tool);
    }
    // Temporary remux outputs carry a leading dot, as the successful remux test checks, so this
    // list must be empty after every repair, however it ended.
    std::vector<std::string> hiddenFiles() {
        std::vector<std::string> hidden;
        for (const auto& name : folderListing(folder.path()))
            if (name.front() == '.') hidden.push_back(name);
        return hidden;
    }
    // The expected result of a graft: the damaged clip byte for byte, followed by the reference's
    // `moov`. The offset stays 24 because nothing is inserted before the media data.
    const Bytes rebuilt = ftypBox + box("mdat", filler(10, 0x44)) + box("moov", box("trak", chunkOffsetBox("stco", {24})));
    ScratchFolder folder;
};

TEST_F(VideoRepair, WithoutFFmpegTheRebuiltFileStays) {
    // The finder reports no ffmpeg and the runner is an empty function, so an attempt to run it
    // anyway would throw std::bad_function_call instead of passing unnoticed.
    const lumbra::FFmpegRemuxTool missing{[] { return std::optional<std::filesystem::path>(); }, nullptr};
    const auto report = repair(missing);
    EXPECT_TRUE(report.succeeded);
    EXPECT_EQ(report.kind, MediaRepairKind::mp4MoovReconstruct);
    // The graft message being the last one shows that an absent ffmpeg adds neither a remux nor a
    // decode line. The 36 bytes are the size of the reference's `moov` box.
    EXPECT_EQ(report.diagnostics.back(), "Grafted `moov` metadata atom (36 bytes) from reference clip.");
    EXPECT_EQ(readBytes(folder.file("out.mov")), rebuilt);
    EXPECT_EQ(report.outputBytes, static_cast<std::int64_t>(rebuilt.size()));
    EXPECT_EQ(report.inputBytes, static_cast<std::int64_t>(damagedClip.size()));
}

TEST_F(VideoRepair, ALongRecordingComesOutWholeWhileItIsWrittenOutAlongTheWay) {
    // Long enough to be copied in several steps and written out during the copy.
    Bytes payload(20 * 1048576 + 4097);
    // The bytes vary with their position because a constant fill would compare equal even if
    // blocks were copied in the wrong order. The odd 4097 bytes beyond 20 MiB leave a short
    // remainder at the end of the copy.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const Bytes damaged = ftypBox + box("mdat", payload);
    writeBytes(folder.file("damaged.mov"), damaged);
    // The remux is switched off so that the bytes compared below are those of the engine's own
    // copy, with an empty tool that is not needed.
    const auto report = repair({}, false);
    ASSERT_TRUE(report.succeeded);
    const Bytes moov = box("moov", box("trak", chunkOffsetBox("stco", {24})));
    EXPECT_TRUE(readBytes(folder.file("out.mov")) == damaged + moov);
    EXPECT_EQ(report.outputBytes, static_cast<std::int64_t>(damaged.size() + moov.size()));
    EXPECT_EQ(report.sha256, ivra::IvraChecksum::sha256(folder.file("out.mov")));
    EXPECT_TRUE(hiddenFiles().empty());
}

TEST_F(VideoRepair, AFailingSilentOrThrowingFFmpegLeavesTheRebuiltFileAndNoHiddenOne) {
    // Each behaviour writes to the last argument, which is where the remux is told to put its
    // temporary output. Between them they show that exit status 0 does not count as success by
    // itself: the output must also exist and hold data.
    const std::vector<std::function<ivra::IvraProcessResult(const std::vector<std::string>&)>> behaviours = {
        [](const std::vector<std::string>& arguments) {  // fails after creating an empty output
            writeFile(arguments.back(), "");
            return exited(1);
        },
        [](const std::vector<std::string>&) { return exited(0); },  // claims success, writes nothing
        [](const std::vector<std::string>& arguments) {             // succeeds with an empty file
            writeFile(arguments.back(), "");
            return exited(0);
        },
        [](const std::vector<std::string>& arguments) -> ivra::IvraProcessResult {
            writeFile(arguments.back(), "partial");
            throw std::runtime_error("cannot start");
        },
    };
    for (const auto& behaviour : behaviours) {
        FakeFFmpeg ffmpeg{behaviour};
        const auto report = repair(ffmpeg.tool());
        EXPECT_EQ(ffmpeg.calls.size(), 1u);
        EXPECT_EQ(report.kind, MediaRepairKind::mp4MoovReconstruct);
        // The rebuilt file has to survive each kind of failure, so a remux result may take its
        // place only once it has been accepted.
        EXPECT_EQ(readBytes(folder.file("out.mov")), rebuilt);
        EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
    }
}

TEST_F(VideoRepair, ASuccessfulRemuxReplacesTheOutputWithAbsolutePathsGiven) {
    FakeFFmpeg ffmpeg{[](const std::vector<std::string>& arguments) {
                          writeFile(arguments.back(), "remuxed movie");
                          return exited(0);
                      }};
    std::error_code ignored;
    const auto previous = std::filesystem::current_path();
    // Relative paths are resolved against the working directory, so the test moves into the folder
    // to be able to pass bare names.
    std::filesystem::current_path(folder.path());
    const auto report = MediaRepairEngine().repairTruncatedMP4("damaged.mov", "reference.mov", "out.mov", true,
                                                               ffmpeg.tool());
    // Restored before the first ASSERT, because a failing ASSERT returns from the test at once and
    // would leave the process inside a scratch folder.
    std::filesystem::current_path(previous);
    ASSERT_EQ(ffmpeg.calls.size(), 1u);
    const auto& arguments = ffmpeg.calls.front();
    // Four fixed options, the input, four more options and the temporary output make ten. The
    // count is asserted first because the checks below index into the list.
    ASSERT_EQ(arguments.size(), 10u);
    const std::vector<std::string> fixed(arguments.begin(), arguments.begin() + 4);
    EXPECT_EQ(fixed, (std::vector<std::string>{"-y", "-err_detect", "ignore_err", "-i"}));
    // The caller passed "out.mov", yet ffmpeg must receive the full path. The input of the remux
    // is the rebuilt output, not the damaged clip.
    EXPECT_EQ(arguments[4], folder.file("out.mov"));
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 5, arguments.begin() + 9),
              (std::vector<std::string>{"-c", "copy", "-movflags", "+faststart"}));
    const std::filesystem::path temporary(arguments[9]);
    // The temporary file sits next to the output, so moving it into place stays within one file
    // system, where a rename can replace the old file in one step.
    EXPECT_EQ(temporary.parent_path(), folder.path());
    EXPECT_EQ(temporary.filename().string().front(), '.');
    EXPECT_EQ(temporary.extension(), ".mp4");
    EXPECT_EQ(report.kind, MediaRepairKind::ffmpegRemux);
    // The report repeats the path just as the caller wrote it, although absolute paths are used
    // for ffmpeg.
    EXPECT_EQ(report.outputPath, "out.mov");
    EXPECT_EQ(report.diagnostics[report.diagnostics.size() - 2], "Completed `ffmpeg` faststart remux pass.");
    EXPECT_EQ(report.diagnostics.back(), "Decoded the rebuilt file with `ffmpeg` without errors.");
    EXPECT_EQ(readFile(folder.file("out.mov")), "remuxed movie");
    // The length of "remuxed movie". Size and digest must describe the file after the replacement,
    // not the rebuilt one it displaced.
    EXPECT_EQ(report.outputBytes, 13);
    EXPECT_EQ(report.sha256, ivra::IvraChecksum::sha256(folder.file("out.mov")));
    EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});

    // With the switch off ffmpeg is never asked.
    EXPECT_EQ(repair(ffmpeg.tool(), false).kind, MediaRepairKind::mp4MoovReconstruct);
    // Both counters still stand at one from the first repair, so the switch turns off the decode
    // check along with the remux.
    EXPECT_EQ(ffmpeg.calls.size(), 1u);
    EXPECT_EQ(ffmpeg.decodeCalls.size(), 1u);
}

TEST_F(VideoRepair, AnOutputThatDoesNotDecodeCleanlyIsKeptButNotReportedAsHealed) {
    // The inner lambda captures both values by copy, since it is stored in the case table and
    // called long after this outer call has returned.
    auto complaining = [](int status, std::string errors) {
        return [status, errors] {
            ivra::IvraProcessResult result = exited(status);
            result.stderr.assign(errors.begin(), errors.end());
            return result;
        };
    };
    const std::string notClean =
        "Truncated MP4/MOV rebuilt with reference `moov` atom, but the output does not decode cleanly; the file is "
        "kept for inspection.";
    struct Case {
        std::string name;
        std::function<ivra::IvraProcessResult()> decoding;
        bool remux;
        std::optional<std::string> lastLine;  ///< nullopt: the report as without a check
        bool succeeded;
    };
    // The second case has three lines on stderr but expects the middle one: the repeat notice at
    // the end says nothing by itself, so the last real message is quoted. Without any message the
    // exit status is given instead. A check that cannot start yields no verdict, so that report
    // stays successful, just as it does with the switch off.
    const std::vector<Case> cases = {
        {"clean", complaining(0, ""), true, "Decoded the rebuilt file with `ffmpeg` without errors.", true},
        {"errors, status 0",
         complaining(0, "[h264 @ 0x1] error while decoding MB 3 2\n[aac @ 0x2] invalid band\n"
                        "    Last message repeated 7 times\n"),
         true, "`ffmpeg` cannot decode the rebuilt file cleanly: [aac @ 0x2] invalid band", false},
        {"silent failure", complaining(1, ""), true, "`ffmpeg` cannot decode the rebuilt file cleanly: exit status 1", false},
        {"switch off: no check", complaining(0, "moov: sample 9 beyond end of file\n"), false, std::nullopt, true},
        {"ffmpeg cannot start", [] () -> ivra::IvraProcessResult { throw std::runtime_error("cannot start"); }, true,
         std::nullopt, true},
    };
    for (const Case& c : cases) {
        // The remux fails in every case, so the file being decoded is the rebuilt one and the
        // content check below can be the same for all of them.
        FakeFFmpeg ffmpeg{[](const std::vector<std::string>&) { return exited(1); }, c.decoding};
        const auto report = repair(ffmpeg.tool(), c.remux);
        // The decode check has to run even though the remux failed, and it counts as one call even
        // when the decoder throws.
        ASSERT_EQ(ffmpeg.decodeCalls.size(), c.remux ? 1u : 0u) << c.name;
        if (c.remux) {
            EXPECT_EQ(ffmpeg.decodeCalls.front(), (std::vector<std::string>{"-nostdin", "-v", "error", "-i",
                                                                            folder.file("out.mov"), "-f", "null", "-"}))
                << c.name;
        }
        EXPECT_EQ(report.succeeded, c.succeeded) << c.name;
        // Without an expected verdict the graft message must still be the last line, so neither
        // the failed remux nor an unstartable check may append one.
        EXPECT_EQ(report.diagnostics.back(),
                  c.lastLine.value_or("Grafted `moov` metadata atom (36 bytes) from reference clip."))
            << c.name;
        EXPECT_EQ(report.summaryEN, c.succeeded ? "Truncated MP4/MOV reconstructed with reference `moov` atom." : notClean)
            << c.name;
        if (!c.succeeded) {
            EXPECT_EQ(report.summaryTR, "Yarım kalan MP4/MOV referans `moov` atomuyla yeniden oluşturuldu, ancak çıktı "
                                        "hatasız çözülemiyor; dosya incelemeniz için saklandı.")
                << c.name;
        }
        // The rebuilt file stays either way, with its size and digest in the report.
        EXPECT_EQ(readBytes(folder.file("out.mov")), rebuilt) << c.name;
        EXPECT_EQ(report.outputBytes, static_cast<std::int64_t>(rebuilt.size())) << c.name;
        EXPECT_TRUE(report.sha256.has_value()) << c.name;
    }
}

TEST_F(VideoRepair, AFailedMoveIsThrownAndLeavesNoHiddenFile) {
    // ffmpeg "succeeds", but meanwhile a folder has taken the output's name.
    FakeFFmpeg ffmpeg{[this](const std::vector<std::string>& arguments) {
                          writeFile(arguments.back(), "remuxed movie");
                          // Moving the file works only because the rebuilt output is already in
                          // place when the remux starts. A regular file cannot be renamed over a
                          // folder, so the final move has to fail.
                          std::filesystem::rename(folder.file("out.mov"), folder.file("kept.mov"));
                          std::filesystem::create_directories(folder.file("out.mov/inside"));
                          return exited(0);
                      }};
    // Unlike a failing ffmpeg, which falls back to the rebuilt file, a failed move reaches the
    // caller as an exception: the output path no longer holds a file that a report could describe.
    EXPECT_THROW(repair(ffmpeg.tool()), std::system_error);
    EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("out.mov/inside")));
}

TEST_F(VideoRepair, TheReferenceIsRefusedAsOutputToo) {
    try {
        // The reference is only read, but it is still a source the user needs intact, so it gets
        // the same protection and error kind as the damaged clip.
        MediaRepairEngine().repairTruncatedMP4(folder.file("damaged.mov"), folder.file("reference.mov"),
                                               folder.file("reference.mov"), false);
        ADD_FAILURE() << "the reference was accepted as output";
    } catch (const RecoverySafetyError& error) {
        EXPECT_EQ(error.kind(), RecoverySafetyError::Kind::destinationInsideSourceDirectory);
    }
    EXPECT_EQ(readBytes(folder.file("reference.mov")), referenceClip);
}

TEST_F(VideoRepair, AReferenceWithoutMoovWritesNothing) {
    writeBytes(folder.file("reference.mov"), ftypBox + box("mdat", filler(4)));
    const auto report = repair(lumbra::FFmpegRemuxTool{});
    EXPECT_FALSE(report.succeeded);
    EXPECT_EQ(report.kind, MediaRepairKind::mp4MoovReconstruct);
    // The input size is that of the damaged clip even though the reference caused the failure.
    EXPECT_EQ(report.inputBytes, static_cast<std::int64_t>(damagedClip.size()));
    EXPECT_FALSE(std::filesystem::exists(folder.file("out.mov")));
}

TEST(RepairKindDetection, ContentWinsOverTheExtensionExceptForRAW) {
    ScratchFolder folder;
    const Bytes png{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0};
    struct Case {
        std::string name;
        Bytes content;
        std::optional<MediaRepairKind> kind;
    };
    // The three `late` and `early` rows pin the search limit: after 61 filler bytes the three-byte
    // JPEG marker ends at byte 64 and is found, after 62 it ends at 65 and is not, leaving the
    // extension to decide. `shot.NEF` is the one row where a RAW extension beats recognised
    // content. The `crx ` brand separates a RAW photo from a movie, though both begin with an
    // `ftyp` box, and upper-case extensions count too.
    const std::vector<Case> cases = {
        {"photo.png", jpeg(), MediaRepairKind::jpegHeaderHeal},
        {"shot.NEF", png, MediaRepairKind::rawEmbeddedPreviewExtract},
        {"fuji.bin", bytesOf("FUJIFILMCCD-RAW 0201"), MediaRepairKind::rawEmbeddedPreviewExtract},
        {"x.bin", filler(20) + png, MediaRepairKind::pngChunkHeal},
        {"x.bin", filler(3) + bytesOf("%PDF-1.7"), MediaRepairKind::pdfStructureHeal},
        {"x.jpg", Bytes{0x50, 0x4B, 0x03, 0x04, 0, 0}, MediaRepairKind::zipArchiveReconstruct},
        {"canon.bin", box("ftyp", bytesOf("crx \0\0\0\0"sv)), MediaRepairKind::rawEmbeddedPreviewExtract},
        {"clip.bin", box("ftyp", bytesOf("isom\0\0\0\0"sv)), MediaRepairKind::mp4MoovReconstruct},
        {"short.bin", Bytes{0, 0, 0, 0, 'w', 'i', 'd', 'e', 1}, MediaRepairKind::mp4MoovReconstruct},
        {"late.jpg", filler(62) + jpeg(), MediaRepairKind::jpegHeaderHeal},
        {"late.bin", filler(62) + jpeg(), std::nullopt},
        {"early.bin", filler(61) + jpeg(), MediaRepairKind::jpegHeaderHeal},
        {"report.docx", bytesOf("garbage"), MediaRepairKind::zipArchiveReconstruct},
        {"clip.3GP", bytesOf("garbage"), MediaRepairKind::mp4MoovReconstruct},
        {"scan.pdf", {}, MediaRepairKind::pdfStructureHeal},
        {"notes.txt", bytesOf("just text"), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string path = folder.file(c.name);
        // Several rows share the name x.bin; each write replaces the previous content before
        // detection runs.
        writeBytes(path, c.content);
        EXPECT_EQ(MediaRepairEngine::detectRepairKind(path), c.kind) << c.name;
    }
    // A missing file or a pipe has no content to look at, so detection falls back to the extension
    // instead of throwing or waiting for a writer.
    EXPECT_EQ(MediaRepairEngine::detectRepairKind(folder.file("absent.png")), MediaRepairKind::pngChunkHeal);
    ASSERT_EQ(mkfifo(folder.file("pipe.mov").c_str(), 0600), 0);
    EXPECT_EQ(MediaRepairEngine::detectRepairKind(folder.file("pipe.mov")), MediaRepairKind::mp4MoovReconstruct);
}

TEST(RepairBatch, NamesOutputsAndTurnsEveryFailureIntoAReport) {
    ScratchFolder folder;
    const auto in = [&](const std::string& name) { return folder.file("in/" + name); };
    std::filesystem::create_directories(folder.file("in/other"));
    writeBytes(in("x.jpg"), filler(4) + jpeg());
    // Same file name as the first input but from another folder, so both want the same output name
    // in the shared output folder.
    writeBytes(in("other/x.jpg"), jpeg());
    writeBytes(in("photo.png"), jpeg());
    writeBytes(in("notes.txt"), bytesOf("plain"));
    writeBytes(in("clip.mov"), damagedClip);
    writeBytes(in("empty.jpg"), bytesOf("no marker"));
    ASSERT_EQ(mkfifo(in("pipe.jpg").c_str(), 0600), 0);
    const std::string out = folder.file("out");
    std::filesystem::create_directories(out);
    // A link planted under the first name must not be written through.
    writeFile(folder.file("victim"), "keep me");
    // Has to exist before the batch runs: it occupies x_repaired.jpg, so the first input moves on
    // to _1 and the second to _2.
    ASSERT_EQ(symlink(folder.file("victim").c_str(), (out + "/x_repaired.jpg").c_str()), 0);

    const auto reports = MediaRepairEngine().repairBatch(
        {in("x.jpg"), in("other/x.jpg"), in("photo.png"), in("notes.txt"), in("clip.mov"), in("empty.jpg"),
         in("pipe.jpg")},
        "", out, true, lumbra::FFmpegRemuxTool{});
    // One report per input, in input order, failures included. Asserted first because everything
    // below indexes into the list.
    ASSERT_EQ(reports.size(), 7u);
    EXPECT_EQ(reports[0].outputPath, out + "/x_repaired_1.jpg");
    EXPECT_TRUE(reports[0].succeeded);
    EXPECT_EQ(reports[1].outputPath, out + "/x_repaired_2.jpg");
    // The input is called photo.png but holds a JPEG, so the output takes its extension from the
    // detected kind.
    EXPECT_EQ(reports[2].outputPath, out + "/photo_repaired.jpg");
    EXPECT_EQ(reports[2].kind, MediaRepairKind::jpegHeaderHeal);

    // An unsupported input never gets an output name, so its report points at the output folder
    // instead.
    EXPECT_EQ(reports[3].outputPath, out);
    EXPECT_EQ(reports[3].inputBytes, 5);
    EXPECT_EQ(reports[3].summaryEN, "Unsupported file format for auto-repair: notes.txt");
    EXPECT_EQ(reports[3].summaryTR, "Otomatik onarım için desteklenmeyen dosya biçimi: notes.txt");

    EXPECT_FALSE(reports[4].succeeded);
    EXPECT_EQ(reports[4].kind, MediaRepairKind::mp4MoovReconstruct);
    // The report names the output it would have used, although the listing below shows that no
    // such file is left.
    EXPECT_EQ(reports[4].outputPath, out + "/clip_repaired.mov");
    EXPECT_EQ(reports[4].inputBytes, static_cast<std::int64_t>(damagedClip.size()));
    EXPECT_EQ(reports[4].summaryEN, "MP4/MOV repair requires a healthy reference video from the same camera.");
    EXPECT_EQ(reports[4].summaryTR, "MP4/MOV onarımı için aynı kameradan sağlam bir referans video seçmelisiniz.");

    EXPECT_FALSE(reports[5].succeeded);
    EXPECT_EQ(reports[5].outputPath, out + "/empty_repaired.jpg");
    EXPECT_EQ(reports[5].summaryEN, "No valid JPEG Start-of-Image (FF D8 FF) marker found in file.");

    EXPECT_FALSE(reports[6].succeeded);
    EXPECT_EQ(reports[6].kind, MediaRepairKind::jpegHeaderHeal);
    EXPECT_EQ(reports[6].inputBytes, 0);
    // rfind with position 0 acts as a starts-with test. Only the prefix is compared, because the
    // rest is the reason for the failure; the message is printed if the test fails.
    EXPECT_EQ(reports[6].summaryEN.rfind("Repair failed: cannot read " + in("pipe.jpg"), 0), 0u) << reports[6].summaryEN;
    EXPECT_EQ(reports[6].summaryTR.rfind("Onarım başarısız: cannot read ", 0), 0u);

    // Names reserved for repairs that wrote nothing are gone again.
    EXPECT_EQ(folderListing(out),
              (std::vector<std::string>{"photo_repaired.jpg", "x_repaired.jpg", "x_repaired_1.jpg", "x_repaired_2.jpg"}));
    // The link's target is untouched, so the name was skipped rather than opened through the link.
    EXPECT_EQ(readFile(folder.file("victim")), "keep me");
    EXPECT_EQ(readBytes(out + "/x_repaired_1.jpg"), jpeg());
}

TEST(RepairBatch, KeepsArchiveAndVideoExtensionsAndRunsTheVideoRepairWithAReference) {
    ScratchFolder folder;
    // The signature and 26 zero bytes make up the 30 bytes of a ZIP local file header, with zero
    // name and data lengths, followed by one stray byte.
    writeBytes(folder.file("report.DOCX"), Bytes{0x50, 0x4B, 0x03, 0x04} + filler(26, 0) + bytesOf("x"));
    writeBytes(folder.file("clip.mov"), damagedClip);
    writeBytes(folder.file("reference.mov"), referenceClip);
    const auto reports = MediaRepairEngine().repairBatch({folder.file("report.DOCX"), folder.file("clip.mov")},
                                                         folder.file("reference.mov"), folder.file("out"), true,
                                                         lumbra::FFmpegRemuxTool{});
    ASSERT_EQ(reports.size(), 2u);
    // The office extension is kept, in lower case, instead of becoming .zip, so the repaired
    // document still opens with its own program.
    EXPECT_EQ(reports[0].outputPath, folder.file("out/report_repaired.docx"));
    EXPECT_EQ(reports[0].kind, MediaRepairKind::zipArchiveReconstruct);
    EXPECT_EQ(reports[1].outputPath, folder.file("out/clip_repaired.mov"));
    EXPECT_TRUE(reports[1].succeeded);
    EXPECT_EQ(reports[1].kind, MediaRepairKind::mp4MoovReconstruct);

    // An empty batch gives no reports but still creates its output folder, including the missing
    // parent.
    EXPECT_TRUE(MediaRepairEngine().repairBatch({}, "", folder.file("empty/made"), true).empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("empty/made")));
}

}  // namespace
