#pragma once
// Timer of the class library: unsigned 32-bit interval in milliseconds;
// switching it on or giving it another interval restarts the count; the same
// interval again, or switching on a running timer, changes nothing; an
// interval of 0 gives no ticks. Ticks arrive from any running message loop,
// modal loops included, and run through the guarded dispatch.
#include "vcl/component.h"

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

namespace vcl {

class Timer : public Component {
public:
    explicit Timer(Component* owner = nullptr, QString name = {});
    ~Timer() override;

    uint32_t Interval() const { return interval_; }
    void SetInterval(uint32_t ms);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);
    std::function<void()> OnTimer;

    // Whether a system timer is counting now (enabled, interval > 0).
    bool Counting() const;

private:
    void rearm();
    uint32_t interval_ = 1000;
    bool enabled_ = true;
    QTimer timer_;
};

} // namespace vcl
