#include "LumbraCore/Services/RescueSessionStore.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraCore/Models/RecordJsonSupport.hpp"

namespace lumbra {

using ivra::json::Value;
namespace json = ivra::json;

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

RescueScanSession rescueScanSessionFromJson(const Value& value) {
    json::requireObject(value, "scan session");
    RescueScanSession session;
    session.id = recordjson::requireUuid(value, "id");
    session.savedAt = recordjson::requireDate(value, "savedAt");
    session.sourcePath = json::requireString(value, "sourcePath");
    session.sourceIsImageFile = json::requireBool(value, "sourceIsImageFile");
    for (const Value& item : recordjson::requireArray(value, "items"))
        session.items.push_back(recoverableFileItemFromJson(item));
    for (const Value& cell : recordjson::requireArray(value, "sectorCells")) {
        const std::int64_t raw = json::asInt64(cell, "'sectorCells' element");
        const auto state = sectorCellStateFromRawValue(raw);
        if (!state) throw json::JsonError("'sectorCells': unknown sector state " + std::to_string(raw));
        session.sectorCells.push_back(*state);
    }
    return session;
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
    std::filesystem::create_directories(url.parent_path().empty() ? "." : url.parent_path(), folderError);
    if (folderError) {
        throw std::runtime_error(say("Could not create the folder for " + url.string() + ": " + folderError.message(),
                                     url.string() + " için klasör oluşturulamadı: " + folderError.message()));
    }
    const std::string encoded = json::write(toJson(session)) + "\n";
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
    const std::string failure = ivra::writeFileAtomically(url, encoded);
    if (!failure.empty()) {
        throw std::runtime_error(say("Could not save the scan session " + url.string() + ": " + failure,
                                     "Tarama oturumu kaydedilemedi " + url.string() + ": " + failure));
    }
}

RescueScanSession load(const std::filesystem::path& url, ivra::IvraLanguage language) {
    const auto refusal = [&](const std::string& en, const std::string& tr) {
        return ivra::ivraText("Could not read the scan session " + url.string() + ": " + en,
                              "Tarama oturumu okunamadı " + url.string() + ": " + tr, std::nullopt, language);
    };
    std::string contents;
    std::string error;
    switch (ivra::readRegularFileUpTo(url, maximumFileBytes, contents, &error)) {
    case ivra::BoundedReadResult::read: break;
    case ivra::BoundedReadResult::failed: throw std::runtime_error(refusal(error, error));
    case ivra::BoundedReadResult::notRegularFile:
        throw std::runtime_error(refusal("it is not a regular file.", "normal bir dosya değil."));
    case ivra::BoundedReadResult::tooLarge: {
        const std::string limit = std::to_string(maximumFileBytes / (1024 * 1024)) + " MiB";
        throw std::runtime_error(refusal("it is larger than " + limit + ", which no saved session reaches.",
                                         limit + "'tan büyük; hiçbir kayıtlı oturum bu boyuta ulaşmaz."));
    }
    }
    RescueScanSession session;
    try {
        session = rescueScanSessionFromJson(json::parse(contents));
    } catch (const json::JsonError& decoding) {
        const std::string detail = decoding.what();
        throw json::JsonError(refusal("it is not a Lumbra session file (" + detail + ").",
                                      "bir Lumbra oturum dosyası değil (" + detail + ")."));
    }
    std::erase_if(session.items, [&](const RecoverableFileItem& item) { return item.sourcePath != session.sourcePath; });
    return session;
}

}  // namespace RescueSessionStore

}  // namespace lumbra
