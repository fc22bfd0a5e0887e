// Answers the next modal dialog of type T from inside its own event loop.
#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>
#include <utility>

template <class T> class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(T*)> act) : act_(std::move(act))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!d || !d->isVisible()) return;
            timer_.stop();
            ++answered_;
            act_(d);
        });
        timer_.start(5);
    }
    int answered() const { return answered_; }

private:
    QTimer timer_;
    std::function<void(T*)> act_;
    int answered_ = 0;
};
