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

void save(const RescueScanSession& session, const std::filesystem::path& url) {
    std::error_code folderError;
    std::filesystem::create_directories(url.parent_path().empty() ? "." : url.parent_path(), folderError);
    if (folderError) {
        throw std::runtime_error(ivra::ivraText("Could not create the folder for " + url.string() + ": " +
                                                    folderError.message(),
                                                url.string() + " için klasör oluşturulamadı: " + folderError.message()));
    }
    const std::string text = json::write(toJson(session)) + "\n";
    const std::string failure = ivra::writeFileAtomically(url, text);
    if (!failure.empty()) {
        throw std::runtime_error(ivra::ivraText("Could not save the scan session " + url.string() + ": " + failure,
                                                "Tarama oturumu kaydedilemedi " + url.string() + ": " + failure));
    }
}

RescueScanSession load(const std::filesystem::path& url) {
    std::string contents;
    std::string error;
    if (!ivra::readWholeFile(url, contents, &error)) {
        throw std::runtime_error(ivra::ivraText("Could not read the scan session " + url.string() + ": " + error,
                                                "Tarama oturumu okunamadı " + url.string() + ": " + error));
    }
    RescueScanSession session = rescueScanSessionFromJson(json::parse(contents));
    std::erase_if(session.items, [&](const RecoverableFileItem& item) { return item.sourcePath != session.sourcePath; });
    return session;
}

}  // namespace RescueSessionStore

}  // namespace lumbra
