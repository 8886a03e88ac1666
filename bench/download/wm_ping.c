/* Measures how long a window's interface thread takes to answer: sends the
 * window _NET_WM_PING every INTERVAL_MS and, for the answers (the client
 * sends the message back to the root window), reports the longest round
 * trip and the number of pings, until it is told to stop (SIGTERM/SIGINT)
 * or the window goes. Prints "pings=N longest-ms=X" on standard output.
 *
 *   wm_ping WINDOW_ID [INTERVAL_MS]      (WINDOW_ID decimal or 0x hex)
 *
 * One ping is in flight at a time: the next is sent when the answer comes
 * or, while a ping waits, its age counts as a round trip already, so a
 * stall that never ends is still reported. */
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static volatile sig_atomic_t stop;

static void on_signal(int sig)
{
    (void)sig;
    stop = 1;
}

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    free(r);
    return a;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: wm_ping WINDOW_ID [INTERVAL_MS]\n");
        return 2;
    }
    const xcb_window_t window = (xcb_window_t)strtoul(argv[1], NULL, 0);
    const double interval = argc > 2 ? atof(argv[2]) : 2.0;
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Qt answers to the root window for clients selecting its structure events.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS"), ping = atom(c, "_NET_WM_PING");
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);

    unsigned long pings = 0;
    double longest = 0, sent_at = 0;
    uint32_t stamp = 0;
    int waiting = 0;
    while (!stop) {
        const double t = now_ms();
        if (!waiting && t - sent_at >= interval) {
            xcb_client_message_event_t ev;
            memset(&ev, 0, sizeof ev);
            ev.response_type = XCB_CLIENT_MESSAGE;
            ev.format = 32;
            ev.window = window;
            ev.type = protocols;
            ev.data.data32[0] = ping;
            ev.data.data32[1] = ++stamp;
            ev.data.data32[2] = window;
            xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, (const char *)&ev);
            xcb_flush(c);
            sent_at = t;
            waiting = 1;
        }
        if (waiting && t - sent_at > longest)
            longest = t - sent_at;
        struct pollfd pfd = {xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&pfd, 1, 1);
        xcb_generic_event_t *e;
        while ((e = xcb_poll_for_event(c))) {
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                xcb_client_message_event_t *m = (xcb_client_message_event_t *)e;
                if (m->type == protocols && m->data.data32[0] == ping && m->data.data32[1] == stamp && waiting) {
                    const double rtt = now_ms() - sent_at;
                    if (rtt > longest)
                        longest = rtt;
                    ++pings;
                    waiting = 0;
                }
            }
            free(e);
        }
        if (xcb_connection_has_error(c))
            break;
    }
    printf("pings=%lu longest-ms=%.1f\n", pings, longest);
    xcb_disconnect(c);
    return 0;
}
