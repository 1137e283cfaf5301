#pragma once
// A progressive photo of many scans, made by cjpeg, for the tests and the
// benchmarks of what a photo's check may cost: a grey picture of 11584 x 11584
// in 99 scans (two DC scans, a first scan for each AC coefficient, 34
// refinement scans), half a megabyte whose check visits 2 Mi blocks in each
// scan.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace lumbra::testsupport {

constexpr std::int64_t manyScansSide = 11584;
constexpr std::int64_t manyScansScans = 99;

/// The photo in `folder` (made there once, under a name of this process's
/// until it is whole); an empty path where cjpeg could not make it.
inline std::filesystem::path manyScanPhoto(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const fs::path photo = folder / "many-scans-11584.jpg";
    if (fs::exists(photo)) return photo;
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const std::string tag = "." + std::to_string(::getpid());
    const fs::path script = folder / ("many-scans.txt" + tag);
    {
        std::ofstream out(script);
        out << "0: 0-0, 0, 1;\n0: 0-0, 1, 0;\n";
        for (int k = 1; k <= 63; ++k) out << "0: " << k << "-" << k << ", 0, 1;\n";
        for (int band = 0, k = 1; band < 34; ++band) {
            const int width = band < 29 ? 2 : 1;
            out << "0: " << k << "-" << k + width - 1 << ", 1, 0;\n";
            k += width;
        }
    }
    // ImageMagick's limits refuse a picture this large: the grey one is written here.
    const fs::path grey = folder / ("many-scans.pgm" + tag);
    {
        std::ofstream out(grey, std::ios::binary);
        out << "P5\n" << manyScansSide << " " << manyScansSide << "\n255\n";
        const std::string row(static_cast<std::size_t>(manyScansSide), static_cast<char>(128));
        for (std::int64_t y = 0; y < manyScansSide; ++y) out << row;
    }
    const fs::path making = folder / ("many-scans.jpg" + tag);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execlp("cjpeg", "cjpeg", "-scans", script.c_str(), "-outfile", making.c_str(), grey.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = -1;
    if (child > 0) ::waitpid(child, &status, 0);
    if (child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) fs::rename(making, photo, ignored);
    fs::remove(making, ignored);
    fs::remove(script, ignored);
    fs::remove(grey, ignored);
    return fs::exists(photo) ? photo : fs::path();
}

}  // namespace lumbra::testsupport
