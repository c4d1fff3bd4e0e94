/* linkrelay: an emulated long line between two network namespaces.
 *
 * The relay makes two new network namespaces, "client" and "server", each
 * with one TUN device (link0), and carries every IP packet between the two
 * devices: each direction drops a set fraction at random, queues what is
 * left behind a rate cap (drop-tail past a set backlog) and delivers it a
 * set time after it left the queue. The namespaces live as long as the relay
 * holds them (and whatever runs inside them): it prints their paths, then
 * relays until SIGTERM, its time limit, or the end of the process that
 * started it.
 *
 *   linkrelay --delay-us N --loss-ppm N --rate-bps N --queue-bytes N
 *             [--seed N] [--time-limit S]
 *
 * Output, one line each: "client /proc/PID/fd/N", "server /proc/PID/fd/N",
 * "ready"; then, at SIGUSR1 and at the end, one line of counters:
 *   stats c2s IN LOST OVERFLOW OUT BYTES s2c IN LOST OVERFLOW OUT BYTES
 * (IN packets read, LOST dropped at random, OVERFLOW dropped at the full
 * queue, OUT delivered, BYTES delivered). Addresses are given by the caller
 * (ip inside the namespaces).
 *
 * One thread, non-blocking reads, ppoll with nanosecond timeouts: at 100
 * Mbit/s with 1500-byte packets that is about 8,300 packets a second each
 * way, far below what one core relays.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#define PACKET_MAX 65536
/* Packets held at once in one direction, whatever the settings: bounds the
 * memory a flood of tiny packets could take. */
#define HELD_MAX 200000

struct packet {
    struct packet *next;
    uint64_t due_ns;
    size_t len;
    unsigned char data[];
};

struct direction {
    int in_fd, out_fd;
    struct packet *head, *tail;
    size_t held;
    uint64_t busy_until_ns; /* when the rate cap has sent what is queued */
    uint64_t in, lost, overflow, out, bytes;
};

static volatile sig_atomic_t g_stop, g_report;
static uint64_t g_delay_ns, g_rate_bps, g_queue_bytes, g_loss_ppm;
static uint64_t g_rng = 0x9E3779B97F4A7C15ull;

static void on_signal(int sig) {
    if (sig == SIGUSR1)
        g_report = 1;
    else
        g_stop = 1;
}

static uint64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

/* xorshift64*: independent of libc, the same drops for the same seed. */
static uint64_t next_random(void) {
    g_rng ^= g_rng >> 12;
    g_rng ^= g_rng << 25;
    g_rng ^= g_rng >> 27;
    return g_rng * 0x2545F4914F6CDD1Dull;
}

static void die(const char *what) {
    fprintf(stderr, "linkrelay: %s: %s\n", what, strerror(errno));
    exit(2);
}

/* A TUN device in a new network namespace; the namespace's fd goes to *ns. */
static int make_side(int home_ns, int *ns) {
    if (unshare(CLONE_NEWNET) != 0) die("unshare");
    *ns = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (*ns < 0) die("open own namespace");
    int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) die("open /dev/net/tun");
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    strncpy(ifr.ifr_name, "link0", IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &ifr) != 0) die("TUNSETIFF");
    if (setns(home_ns, CLONE_NEWNET) != 0) die("setns back");
    return fd;
}

static void take(struct direction *d, const unsigned char *buf, size_t len, uint64_t now) {
    d->in++;
    if (g_loss_ppm && next_random() % 1000000u < g_loss_ppm) {
        d->lost++;
        return;
    }
    /* What the rate cap has not sent yet is the queue's backlog. */
    uint64_t start = d->busy_until_ns > now ? d->busy_until_ns : now;
    uint64_t backlog = g_rate_bps ? (start - now) * g_rate_bps / 8000000000ull : 0;
    if (backlog + len > g_queue_bytes || d->held >= HELD_MAX) {
        d->overflow++;
        return;
    }
    struct packet *p = malloc(sizeof *p + len);
    if (!p) {
        d->overflow++;
        return;
    }
    uint64_t sent = start + (g_rate_bps ? (uint64_t)len * 8000000000ull / g_rate_bps : 0);
    d->busy_until_ns = sent;
    p->next = NULL;
    p->due_ns = sent + g_delay_ns;
    p->len = len;
    memcpy(p->data, buf, len);
    if (d->tail)
        d->tail->next = p;
    else
        d->head = p;
    d->tail = p;
    d->held++;
}

static void deliver(struct direction *d, uint64_t now) {
    while (d->head && d->head->due_ns <= now) {
        struct packet *p = d->head;
        /* A TUN write hands the packet to the stack at once; a full socket
         * buffer on the far side drops it there, as a real line would. */
        if (write(d->out_fd, p->data, p->len) == (ssize_t)p->len) {
            d->out++;
            d->bytes += p->len;
        }
        d->head = p->next;
        if (!d->head) d->tail = NULL;
        d->held--;
        free(p);
    }
}

static void report(const struct direction *c2s, const struct direction *s2c) {
    printf("stats c2s %llu %llu %llu %llu %llu s2c %llu %llu %llu %llu %llu\n",
           (unsigned long long)c2s->in, (unsigned long long)c2s->lost, (unsigned long long)c2s->overflow,
           (unsigned long long)c2s->out, (unsigned long long)c2s->bytes, (unsigned long long)s2c->in,
           (unsigned long long)s2c->lost, (unsigned long long)s2c->overflow, (unsigned long long)s2c->out,
           (unsigned long long)s2c->bytes);
    fflush(stdout);
}

static uint64_t number(const char *text) {
    char *end;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno || *end || end == text) {
        fprintf(stderr, "linkrelay: not a number: %s\n", text);
        exit(2);
    }
    return v;
}

int main(int argc, char **argv) {
    uint64_t time_limit_s = 3600, seed = 0;
    g_queue_bytes = 1u << 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        uint64_t v = number(argv[i + 1]);
        if (!strcmp(argv[i], "--delay-us")) g_delay_ns = v * 1000;
        else if (!strcmp(argv[i], "--loss-ppm")) g_loss_ppm = v;
        else if (!strcmp(argv[i], "--rate-bps")) g_rate_bps = v;
        else if (!strcmp(argv[i], "--queue-bytes")) g_queue_bytes = v;
        else if (!strcmp(argv[i], "--seed")) seed = v;
        else if (!strcmp(argv[i], "--time-limit")) time_limit_s = v;
        else {
            fprintf(stderr, "linkrelay: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (argc % 2 != 1) {
        fprintf(stderr, "linkrelay: options come in pairs\n");
        return 2;
    }
    if (seed) g_rng ^= seed * 0xD1B54A32D192ED03ull;
    /* The relay must not outlive whoever set up the line. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 2;

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGUSR1, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);

    int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0) die("open home namespace");
    int client_ns, server_ns;
    int client_fd = make_side(home, &client_ns);
    int server_fd = make_side(home, &server_ns);
    printf("client /proc/%d/fd/%d\nserver /proc/%d/fd/%d\nready\n", (int)getpid(), client_ns, (int)getpid(),
           server_ns);
    fflush(stdout);

    struct direction c2s = {.in_fd = client_fd, .out_fd = server_fd};
    struct direction s2c = {.in_fd = server_fd, .out_fd = client_fd};
    struct direction *dirs[2] = {&c2s, &s2c};
    static unsigned char buf[PACKET_MAX];
    uint64_t end_ns = now_ns() + time_limit_s * 1000000000ull;
    while (!g_stop) {
        uint64_t now = now_ns();
        if (now >= end_ns) break;
        deliver(&c2s, now);
        deliver(&s2c, now);
        if (g_report) {
            g_report = 0;
            report(&c2s, &s2c);
        }
        uint64_t wake = end_ns;
        for (int k = 0; k < 2; k++)
            if (dirs[k]->head && dirs[k]->head->due_ns < wake) wake = dirs[k]->head->due_ns;
        struct timespec timeout = {(time_t)((wake - now) / 1000000000ull), (long)((wake - now) % 1000000000ull)};
        struct pollfd fds[2] = {{client_fd, POLLIN, 0}, {server_fd, POLLIN, 0}};
        int n = ppoll(fds, 2, wake > now ? &timeout : &(struct timespec){0, 0}, NULL);
        if (n < 0) {
            if (errno == EINTR) continue;
            die("ppoll");
        }
        now = now_ns();
        for (int k = 0; k < 2; k++) {
            if (!(fds[k].revents & POLLIN)) continue;
            /* A bounded batch, so that one busy direction cannot hold up
             * the deliveries of the other. */
            for (int batch = 0; batch < 64; batch++) {
                ssize_t got = read(fds[k].fd, buf, sizeof buf);
                if (got <= 0) break;
                take(dirs[k], buf, (size_t)got, now);
            }
        }
    }
    report(&c2s, &s2c);
    return 0;
}
