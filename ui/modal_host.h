// What a modal window of the window front-end needs from the front-end that shows it: its modal
// state held while the window is up, and its events delivered while the window waits.
//
// Contract:
// - enter_modal() and leave_modal() bracket a modal loop of the front-end's own (see
//   ui/window_front_end.h: the command timer waits while one runs); TModalScope pairs them.
// - wait_for_events() waits up to `seconds` for events and delivers them; process_events()
//   delivers the pending ones. A handler's exception leaves either call unchanged.
// - Main thread only; the host outlives every window and scope that uses it.
#pragma once

class TModalHost {
public:
    virtual void enter_modal() = 0;
    virtual void leave_modal() = 0;
    virtual void wait_for_events(double seconds) = 0;
    virtual void process_events() = 0;

protected:
    ~TModalHost() = default;
};

// Holds the host's modal state for as long as a modal loop of its own runs.
class TModalScope {
public:
    explicit TModalScope(TModalHost& host) : host_(host) { host_.enter_modal(); }
    ~TModalScope() { host_.leave_modal(); }
    TModalScope(const TModalScope&) = delete;
    TModalScope& operator=(const TModalScope&) = delete;

private:
    TModalHost& host_;
};
