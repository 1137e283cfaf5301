#pragma once
// The main queue of a Qt program: work posted from any thread runs on the thread
// that owns the application object, in the event loop, in the order it was posted.

#include <QObject>
#include <QPointer>

#include "IvraKit/Foundation/MainQueue.hpp"

namespace ivra {

class QtMainQueue final : public MainQueue {
public:
    /// Call on the main thread after the QApplication exists.
    QtMainQueue();

    void post(Work work) override;
    bool isMainThread() const override;

    /// Creates a queue for the running application and installs it as `MainQueue::shared()`.
    static std::shared_ptr<QtMainQueue> installForApplication();

private:
    QPointer<QObject> receiver_;
};

}  // namespace ivra
