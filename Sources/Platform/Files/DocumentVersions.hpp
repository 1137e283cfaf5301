#pragma once
// The file system's keeping of earlier versions of a document. Linux file
// systems keep none that an ordinary process can list per document, so the
// system service here finds none; tests hand the finders a fake.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct DocumentVersion {
    std::string path;  ///< where the version's bytes can be read
    std::optional<std::chrono::system_clock::time_point> modifiedAt;
};

class DocumentVersionService {
public:
    virtual ~DocumentVersionService() = default;
    /// The earlier versions of the document at `path`, oldest first; empty
    /// when there are none or the question cannot be answered. Never throws.
    virtual std::vector<DocumentVersion> otherVersions(const std::string& path) const = 0;

    /// The system's service (shared, stateless).
    static std::shared_ptr<const DocumentVersionService> system();
};

}  // namespace platform
