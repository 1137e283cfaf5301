#pragma once
// Qt's own texts (the file choosers' "File name:", "Save", "Cancel" …) in the
// studio's language. Qt draws those dialogs itself and words them from its
// translation catalog, which is loaded here when Turkish is the language and
// removed again when it is not.

#include <QTranslator>

#include <memory>

#include "IvraKit/Localization/IvraLanguage.hpp"

namespace lumbra::app {

class StudioQtTranslation {
public:
    StudioQtTranslation();
    ~StudioQtTranslation();
    StudioQtTranslation(const StudioQtTranslation&) = delete;
    StudioQtTranslation& operator=(const StudioQtTranslation&) = delete;

    /// Installs Qt's catalog for `language` in the application, or removes the
    /// one installed when Qt has none for it. Returns whether a catalog is in use.
    bool apply(ivra::IvraLanguage language);

private:
    std::unique_ptr<QTranslator> translator_;
    /// The few texts Qt's own catalog leaves in English (the chooser's kind column).
    std::unique_ptr<QTranslator> gaps_;
    bool installed_ = false;
};

}  // namespace lumbra::app
