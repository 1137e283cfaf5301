#include "LumbraApp/App/StudioQtTranslation.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>

#include <string_view>

namespace lumbra::app {

namespace {

/// The kind column of Qt's file chooser: Qt 6.4's Turkish catalog has no
/// entries for these, so a chooser in Turkish would list every folder as "Folder".
class ChooserKindTexts final : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (context == nullptr || source == nullptr || std::string_view(context) != "QAbstractFileIconProvider") return {};
        const std::string_view text(source);
        if (text == "Folder") return QStringLiteral("Klasör");
        if (text == "Drive") return QStringLiteral("Sürücü");
        if (text == "Shortcut") return QStringLiteral("Kısayol");
        if (text == "Unknown") return QStringLiteral("Bilinmiyor");
        return {};
    }
    bool isEmpty() const override { return false; }
};

}  // namespace

StudioQtTranslation::StudioQtTranslation()
    : translator_(std::make_unique<QTranslator>()), gaps_(std::make_unique<ChooserKindTexts>()) {}

StudioQtTranslation::~StudioQtTranslation() {
    if (installed_ && QCoreApplication::instance() != nullptr) {
        QCoreApplication::removeTranslator(gaps_.get());
        QCoreApplication::removeTranslator(translator_.get());
    }
}

bool StudioQtTranslation::apply(ivra::IvraLanguage language) {
    if (installed_) {
        QCoreApplication::removeTranslator(gaps_.get());
        QCoreApplication::removeTranslator(translator_.get());
        installed_ = false;
    }
    // Only Turkish is worded by the studio besides English; other languages
    // keep Qt's English, as the studio's own texts fall back to it.
    if (language != ivra::IvraLanguage::tr) return false;
    if (translator_->isEmpty() &&
        !translator_->load(QStringLiteral("qtbase_tr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    installed_ = QCoreApplication::installTranslator(translator_.get());
    if (installed_) QCoreApplication::installTranslator(gaps_.get());
    return installed_;
}

}  // namespace lumbra::app
