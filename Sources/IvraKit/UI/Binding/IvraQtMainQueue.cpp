#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"

#include <QCoreApplication>
#include <QThread>

namespace ivra {

QtMainQueue::QtMainQueue() : receiver_(QCoreApplication::instance()) {}

void QtMainQueue::post(Work work) {
    QObject* receiver = receiver_.data();
    if (!receiver) return;  // the application has gone: nothing is left to run the work
    // A queued call keeps the order of posts from one thread and runs on the receiver's thread.
    QMetaObject::invokeMethod(receiver, [work = std::move(work)]() { work(); }, Qt::QueuedConnection);
}

bool QtMainQueue::isMainThread() const {
    QObject* receiver = receiver_.data();
    return receiver && QThread::currentThread() == receiver->thread();
}

std::shared_ptr<QtMainQueue> QtMainQueue::installForApplication() {
    auto queue = std::make_shared<QtMainQueue>();
    MainQueue::install(queue);
    return queue;
}

}  // namespace ivra
