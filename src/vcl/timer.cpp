#include "vcl/timer.h"

#include "vcl/application.h"

#include <climits>

namespace vcl {

Timer::Timer(Component* owner, QString name) : Component(owner, std::move(name)) {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
        // Qt never delivers a timer again while its own tick is being
        // handled; arming a fresh one first lets the next tick arrive inside
        // any modal loop that the handler opens, as the system relies on.
        timer_.start();
        if (!OnTimer)
            return;
        // The handler may free this timer (with its owner): keep a copy.
        const auto handler = OnTimer;
        App().Guard(handler, &timer_);
    });
    rearm();
}

Timer::~Timer() = default;

void Timer::SetInterval(uint32_t ms) {
    if (ms == interval_)
        return;
    interval_ = ms;
    rearm();
}

void Timer::SetEnabled(bool on) {
    if (on == enabled_)
        return;
    enabled_ = on;
    rearm();
}

bool Timer::Counting() const { return timer_.isActive(); }

void Timer::rearm() {
    timer_.stop();
    if (!enabled_ || interval_ == 0)
        return;
    timer_.setInterval(interval_ > uint32_t(INT_MAX) ? INT_MAX : int(interval_));
    timer_.start();
}

} // namespace vcl
