// The raw pattern search over the selected source (or only the selected
// partition of it), and its matches turned into 4 KiB slices to recover.

#include <unistd.h>

#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioText.hpp"

namespace lumbra::app {

namespace {

// Handed to the search as the context size in bytes. The toast in
// addRawPatternMatchesToRecoveryList says "4 KiB", so its text has to change along with this
// value.
constexpr int contextBytes = 4096;
// The match limit given to the engine. The count shown afterwards is the number of matches
// returned, which need not be every occurrence on the source.
constexpr int maximumMatches = 200;

}  // namespace

// Validates the input, gets a descriptor through openSourceForOperation, searches in the
// background and posts the matches back. The same `finish` serves the early exits, a failed open
// and the end of the search.
void RescueStudioViewModel::runRawPatternSearch(Done done) {
    auto finish = [done] {
        if (done) done();
    };
    const std::string source = trimmedPath(selectedCarveSourcePath.get());
    const std::string query = trimmedPath(rawPatternQuery.get());
    // A folder has no sectors of its own to read, so it is refused just like an empty selection.
    if (source.empty() || isDirectoryPath(source)) {
        showToast(text("Select a drive or disk image first for raw sector search.",
                       "Ham sektör araması için önce bir disk veya disk imajı seçin."),
                  true);
        return finish();
    }
    if (query.empty()) {
        showToast(text("Enter a text string or hex bytes to search in raw sectors.",
                       "Ham sektörlerde aranacak metni veya hex dizisini yazın."),
                  true);
        return finish();
    }
    // The previous error is cleared after both checks have passed, so a refused request leaves it
    // as it was.
    lastActionError = std::nullopt;
    lastActionRequiresPrivacySettings = false;
    // One token covers both the opening of the source and the search, so a single cancel reaches
    // whichever is under way.
    const CancelToken token = beginCancellableOperation();
    openSourceForOperation(source, token, [this, source, query, token, finish](
                                              std::shared_ptr<OpenedRawSource> session, bool keepOpen, int descriptor) {
        // Mode and partition are read once the source is open, so a change made while
        // authorization was pending still counts. Source and query were fixed at the start.
        const RawSearchMode mode = rawPatternMode;
        std::uint64_t start = 0;
        std::optional<std::uint64_t> length;
        if (const auto& target = selectedPartitionTarget.get()) {
            start = target->byteOffset;
            // An estimate of 0 means the size is not known, and the length is then left unset. A
            // partition at offset 1048576 with estimate 0 is searched from 1048576 with no length
            // given.
            if (target->estimatedBytes != 0) length = target->estimatedBytes;
        }
        // Counted after the open has succeeded, so a failed open has nothing to undo.
        ++runningRawSearches_;
        isSearchingRawPattern = true;
        // Old matches are dropped at once, so slices of an earlier query cannot be queued while
        // this one runs or after it fails.
        rawPatternMatches.set({});
        runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), session, keepOpen, descriptor,
                                                      source, query, mode, start, length, token, finish] {
            std::optional<std::vector<RawPatternMatch>> matches;
            std::string failureText;
            try {
                matches = RawPatternSearchEngine::search(source, descriptor, query, mode, start, length, contextBytes,
                                                         maximumMatches, [token] { return token->isCancelled(); });
            } catch (const std::exception& error) {
                failureText = error.what();
            }
            ::close(descriptor);
            // Reached after success and after a caught exception alike. A session kept in the
            // table must stay open for the next operation; one that is not kept belongs to this
            // search and ends with it.
            if (!keepOpen) session->close(false);
            post([this, matches = std::move(matches), failureText, query, finish] {
                if (--runningRawSearches_ == 0) isSearchingRawPattern = false;
                // Unset means the engine threw; an empty vector is a completed search without
                // matches and gets a neutral message.
                if (!matches) {
                    showToast(failureText, true);
                    return finish();
                }
                rawPatternMatches = *matches;
                const std::string count = std::to_string(matches->size());
                if (matches->empty()) {
                    showToast(text("No matches found for '" + query + "' in raw sectors.",
                                   "Ham sektörlerde '" + query + "' için eşleşme bulunamadı."),
                              false);
                } else {
                    showToast(text("Found " + count + " raw sector match(es) for '" + query + "'.",
                                   "'" + query + "' için ham sektörlerde " + count + " eşleşme bulundu."),
                              false);
                }
                finish();
            });
        });
    }, finish);
}

void RescueStudioViewModel::addRawPatternMatchesToRecoveryList() {
    const auto& matches = rawPatternMatches.get();
    if (matches.empty()) return;
    // The items are built once and used twice, so the ids put into the selection are those of the
    // items put into the list.
    std::vector<RecoverableFileItem> added;
    added.reserve(matches.size());
    for (std::size_t index = 0; index < matches.size(); ++index)
        added.push_back(matches[index].toRecoverableItem(selectedCarveSourcePath.get(), static_cast<int>(index) + 1));
    carvedItems.mutate([&](auto& items) { items.insert(items.begin(), added.begin(), added.end()); });
    // The ids are added to the present selection, not put in its place. Files ticked earlier stay
    // ticked, and recoverSelectedCarvedItems picks up the new slices without a further step.
    selectedCarveIDs.mutate([&](auto& ids) {
        for (const auto& item : added) ids.insert(item.id);
    });
    const std::string count = std::to_string(added.size());
    showToast(text("Added " + count + " matched 4 KiB sector slice(s) to recovery queue.",
                   count + " eşleşen 4 KiB sektör bloğu kurtarma listesine eklendi."),
              false);
}

}  // namespace lumbra::app
