/*
 * Supplies the system's version service as one shared object, made on first use, that answers
 * every query with an empty list.
 */
#include "Platform/Files/DocumentVersions.hpp"

namespace platform {

namespace {

class NoDocumentVersions final : public DocumentVersionService {
public:
    std::vector<DocumentVersion> otherVersions(const std::string&) const override { return {}; }
};

}  // namespace

std::shared_ptr<const DocumentVersionService> DocumentVersionService::system() {
    static const auto service = std::make_shared<const NoDocumentVersions>();
    return service;
}

}  // namespace platform
