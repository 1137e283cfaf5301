// The source of one raw-reading operation: opened or reused through the
// session table, with a duplicate descriptor the operation owns.

#include <cerrno>

#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioText.hpp"
#include "LumbraCore/Engine/FileCarvingError.hpp"

namespace lumbra::app {

void RescueStudioViewModel::openSourceForOperation(const std::string& source, const CancelToken& token,
                                                   SourceReady ready, Done failed) {
    const bool device = isDevicePath(source);
    ensureOpenedRawSource(source, [token] { return token->isCancelled(); },
                          [this, source, device, ready = std::move(ready), failed = std::move(failed)](
                              std::shared_ptr<OpenedRawSource> session, std::exception_ptr failure) {
        if (failure) {
            reportOpenFailure(failure);
            if (failed) failed();
            return;
        }
        // Exactly the sessions the table keeps stay open after the operation.
        const bool keepOpen = session->usedElevation || device;
        const int descriptor = session->duplicateDescriptor();
        if (descriptor < 0) {
            if (!keepOpen) session->close(false);
            reportOpenFailure(std::make_exception_ptr(FileCarvingError::cannotOpenSource(source, errno)));
            if (failed) failed();
            return;
        }
        ready(session, keepOpen, descriptor);
    });
}

}  // namespace lumbra::app
