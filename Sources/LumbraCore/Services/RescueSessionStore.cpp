/*
 * Turns a scan result into JSON text and back, and keeps that text on disk, with messages in
 * English or Turkish. save() encodes with toJson(), checks the size and writes; load() reads under
 * the same size limit, parses, decodes and then drops items of another source. decodeSession()
 * records its position in a DecodePlace as it goes, so load() can say where a file broke. File
 * errors are explained from errno, which both functions clear before the call so that an older
 * value is not taken for the cause.
 */
#include "LumbraCore/Services/RescueSessionStore.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <stdexcept>
#include <system_error>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Localization/IvraSystemErrorText.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraCore/Models/RecordJsonSupport.hpp"

namespace lumbra {

using ivra::json::Value;
namespace json = ivra::json;

// The keys and the numeric cell states must stay in step with decodeSession(), which requires each
// key; renumbering SectorCellState would change the meaning of files already saved.
Value toJson(const RescueScanSession& session) {
    Value object = Value::object();
    object["id"] = session.id.string();
    object["savedAt"] = recordjson::dateValue(session.savedAt);
    object["sourcePath"] = session.sourcePath;
    object["sourceIsImageFile"] = session.sourceIsImageFile;
    Value items = Value::array();
    for (const auto& item : session.items) items.push_back(toJson(item));
    object["items"] = std::move(items);
    Value cells = Value::array();
    for (SectorCellState cell : session.sectorCells) cells.push_back(static_cast<int>(cell));
    object["sectorCells"] = std::move(cells);
    return object;
}

namespace {

/// Where a decoding stands, in both languages, so that a refusal can say where the file broke.
struct DecodePlace {
    std::string en;
    std::string tr;
};

// Moves `place` forward before each step, so that when a step throws, `place` still names the key
// or element being read. A session is returned only when the whole value has decoded.
RescueScanSession decodeSession(const Value& value, DecodePlace& place) {
    const auto at = [&place](std::string en, std::string tr) { place = {std::move(en), std::move(tr)}; };
    at("the top level", "en üst düzey");
    json::requireObject(value, "scan session");
    RescueScanSession session;
    at("'id'", "'id'");
    session.id = recordjson::requireUuid(value, "id");
    at("'savedAt'", "'savedAt'");
    session.savedAt = recordjson::requireDate(value, "savedAt");
    at("'sourcePath'", "'sourcePath'");
    session.sourcePath = json::requireString(value, "sourcePath");
    at("'sourceIsImageFile'", "'sourceIsImageFile'");
    session.sourceIsImageFile = json::requireBool(value, "sourceIsImageFile");
    at("'items'", "'items'");
    std::size_t index = 0;
    for (const Value& item : recordjson::requireArray(value, "items")) {
        const std::string number = std::to_string(++index);
        at("item " + number + " of 'items'", "'items' içindeki " + number + ". öğe");
        session.items.push_back(recoverableFileItemFromJson(item));
    }
    at("'sectorCells'", "'sectorCells'");
    index = 0;
    for (const Value& cell : recordjson::requireArray(value, "sectorCells")) {
        const std::string number = std::to_string(++index);
        at("cell " + number + " of 'sectorCells'", "'sectorCells' içindeki " + number + ". hücre");
        const std::int64_t raw = json::asInt64(cell, "'sectorCells' element");
        const auto state = sectorCellStateFromRawValue(raw);
        // A number with no matching state is refused rather than mapped to a default, so one bad
        // cell fails the whole session.
        if (!state) throw json::JsonError("'sectorCells': unknown sector state " + std::to_string(raw));
        session.sectorCells.push_back(*state);
    }
    return session;
}

/// Line and column (from 1) of the byte at `offset` (from 0).
std::pair<std::size_t, std::size_t> lineAndColumn(const std::string& text, std::size_t offset) {
    // An offset past the end is moved to the end, so the loop stays inside the text.
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t index = 0; index < offset; ++index)
        if (text[index] == '\n') {
            ++line;
            lineStart = index + 1;
        }
    return {line, offset - lineStart + 1};
}

}  // namespace

RescueScanSession rescueScanSessionFromJson(const Value& value) {
    DecodePlace place;
    // The place is thrown away here, so callers get the decoder's own error text. Items of another
    // source are kept; only load() drops them.
    return decodeSession(value, place);
}

namespace RescueSessionStore {

std::vector<SectorCellState> foldedSectorCells(const std::vector<SectorCellState>& cells, std::size_t count) {
    if (cells.size() <= count) return cells;
    std::vector<SectorCellState> folded(count, SectorCellState::pending);
    if (count == 0) return folded;
    const std::size_t total = cells.size();
    for (std::size_t index = 0; index < count; ++index) {
        // Cells [index·total/count, (index+1)·total/count): every cell lands in exactly one share.
        const std::size_t first = index * total / count;
        const std::size_t last = (index + 1) * total / count;
        // There are more cells than shares at this point, so no share is empty and max_element
        // finds a cell. The enum's numeric order is the ranking; reordering its values would
        // change which state wins.
        const auto telling = std::max_element(cells.begin() + static_cast<std::ptrdiff_t>(first),
                                              cells.begin() + static_cast<std::ptrdiff_t>(last),
                                              [](SectorCellState a, SectorCellState b) {
                                                  return static_cast<int>(a) < static_cast<int>(b);
                                              });
        folded[index] = *telling;
    }
    return folded;
}

void save(const RescueScanSession& session, const std::filesystem::path& url, ivra::IvraLanguage language) {
    const auto say = [language](const std::string& en, const std::string& tr) {
        return ivra::ivraText(en, tr, std::nullopt, language);
    };
    std::error_code folderError;
    // A bare file name has no parent path, so the current folder stands in for it. A folder that
    // already exists is no error.
    std::filesystem::create_directories(url.parent_path().empty() ? "." : url.parent_path(), folderError);
    if (folderError) {
        const std::string reason = ivra::ivraSystemErrorText(folderError.value(), language);
        throw std::runtime_error(say("Could not create the folder for " + url.string() + ": " + reason + ".",
                                     url.string() + " için klasör oluşturulamadı: " + reason + "."));
    }
    const std::string encoded = json::write(toJson(session)) + "\n";
    // The encoded text is measured, closing newline included, before the session file is touched.
    if (encoded.size() > maximumFileBytes) {
        // What cannot be loaded back is not written at all.
        const std::string limit = std::to_string(maximumFileBytes / (1024 * 1024)) + " MiB";
        const std::string count = std::to_string(session.items.size());
        throw std::runtime_error(
            say("Could not save the scan session " + url.string() + ": with " + count + " items it would be larger than " +
                    limit + ", the most a session file may hold. Nothing was written.",
                "Tarama oturumu kaydedilemedi " + url.string() + ": " + count + " dosyayla " + limit +
                    "'tan büyük olurdu; bir oturum dosyası en çok bu kadar olabilir. Hiçbir şey yazılmadı."));
    }
    // A failed write leaves its cause in errno; the user reads the cause in the toast's language.
    errno = 0;
    const std::string failure = ivra::writeFileAtomically(url, encoded);
    // Copied at once, since the string work and the calls below may overwrite errno.
    const int cause = errno;
    if (!failure.empty()) {
        // With errno still 0 the writer's own text is shown, whatever the language.
        const std::string reason = cause != 0 ? ivra::ivraSystemErrorText(cause, language) : failure;
        throw std::runtime_error(say("Could not save the scan session " + url.string() + ": " + reason + ".",
                                     "Tarama oturumu kaydedilemedi " + url.string() + ": " + reason + "."));
    }
}

RescueScanSession load(const std::filesystem::path& url, ivra::IvraLanguage language) {
    const auto refusal = [&](const std::string& en, const std::string& tr) {
        return ivra::ivraText("Could not read the scan session " + url.string() + ": " + en,
                              "Tarama oturumu okunamadı " + url.string() + ": " + tr, std::nullopt, language);
    };
    std::string contents;
    std::string error;
    errno = 0;
    const auto read = ivra::readRegularFileUpTo(url, maximumFileBytes, contents, &error);
    const int cause = errno;
    switch (read) {
    case ivra::BoundedReadResult::read: break;
    case ivra::BoundedReadResult::failed: {
        // Without an errno there is only the reader's own text, so it serves for both languages.
        if (cause == 0) throw std::runtime_error(refusal(error, error));
        throw std::runtime_error(refusal(ivra::ivraSystemErrorText(cause, ivra::IvraLanguage::en) + ".",
                                         ivra::ivraSystemErrorText(cause, ivra::IvraLanguage::tr) + "."));
    }
    case ivra::BoundedReadResult::notRegularFile:
        throw std::runtime_error(refusal("it is not a regular file.", "normal bir dosya değil."));
    case ivra::BoundedReadResult::tooLarge: {
        const std::string limit = std::to_string(maximumFileBytes / (1024 * 1024)) + " MiB";
        throw std::runtime_error(refusal("it is larger than " + limit + ", which no saved session reaches.",
                                         limit + "'tan büyük; hiçbir kayıtlı oturum bu boyuta ulaşmaz."));
    }
    }
    // The parser's and the decoders' own texts are English and name their
    // internals; the user is told what the file is not and where it broke.
    const auto notASession = [&](const std::string& en, const std::string& tr) {
        return json::JsonError(refusal("it is not a Lumbra session file (where it breaks: " + en + ").",
                                       "bir Lumbra oturum dosyası değil (bozulduğu yer: " + tr + ")."));
    };
    Value document;
    try {
        document = Value::parse(contents);
    } catch (const Value::parse_error& parsing) {
        // `byte` counts from 1 and is past the end when the text stops short.
        const auto [line, column] = lineAndColumn(contents, parsing.byte > 0 ? parsing.byte - 1 : 0);
        const std::string l = std::to_string(line);
        const std::string c = std::to_string(column);
        throw notASession("line " + l + ", column " + c, "satır " + l + ", sütun " + c);
    } catch (const Value::exception&) {
        // No position is taken from this error, so the whole text is named as the place.
        throw notASession("the whole text", "metnin tamamı");
    }
    RescueScanSession session;
    // Declared outside the try block so that the handlers can still read where decoding stopped.
    DecodePlace place;
    try {
        session = decodeSession(document, place);
    } catch (const json::JsonError&) {
        throw notASession(place.en, place.tr);
    } catch (const Value::exception&) {
        throw notASession(place.en, place.tr);
    }
    // Paths are compared as exact strings, so another spelling of the same path is dropped too.
    // This comes after decoding: a faulty item of another source still makes the whole load fail.
    std::erase_if(session.items, [&](const RecoverableFileItem& item) { return item.sourcePath != session.sourcePath; });
    return session;
}

}  // namespace RescueSessionStore

}  // namespace lumbra
