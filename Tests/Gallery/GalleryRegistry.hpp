#pragma once
// The kit's view gallery: each public kit view registers named states here
// (one source file per family of views), and main.cpp draws any of them in
// English or Turkish and writes a screenshot.

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "IvraKit/Localization/IvraLanguage.hpp"

namespace ivra::gallery {

struct GalleryState {
    std::string name;
    /// Builds the view in a language; the gallery owns what it returns.
    std::function<QWidget*(IvraLanguage)> make;
    /// Width the view is laid out at; the height follows from it.
    int width = 640;
};

struct GalleryView {
    std::string name;
    std::vector<GalleryState> states;
    /// The languages it is drawn in; a view may be registered again under the
    /// same name for another language (a right-to-left one, say).
    std::vector<IvraLanguage> languages{IvraLanguage::en, IvraLanguage::tr};
};

std::vector<GalleryView>& galleryViews();

/// A text a view gets from outside (a server, a catalog, a sibling app, a file
/// name): as given, or, under --markup-sweep, in a form that looks like
/// markup. States call it when they build their view, never at registration.
std::string outside(const std::string& text);

/// Registers a view from a static object in a gallery source file.
struct GalleryRegistration {
    explicit GalleryRegistration(GalleryView view) { galleryViews().push_back(std::move(view)); }
};

}  // namespace ivra::gallery
