#!/usr/bin/env python3
"""The last byte's way, step by step, from a scheduler trace and the bench's
own time stamps (native only).

    perf record -k mono -e sched:sched_waking -e sched:sched_switch \
      -e raw_syscalls:sys_enter --filter 'id == 44' \
      -e raw_syscalls:sys_exit --filter 'id == 7 || id == 45' -C CPUS -o T.perf -- \
      plugin_bench LIB latency-steps PORT 2000 STEPS.txt
    perf script -i T.perf -F tid,cpu,time,event,trace > T.txt
    bench/tail_trace.py STEPS.txt T.txt

STEPS.txt holds one frame a line: the last byte's send, the plugin's "RX buf"
line and its setVariable (ns, CLOCK_MONOTONIC, as perf's -k mono). For each
frame the trace gives: the sender's wake of the receive thread (inside its
send), the thread on a CPU (and whether that CPU was idle), the end of its
poll and of its recv. Prints each step's p50 and p99 and, for the slowest
1 % of frames, what each step took on average: where the tail goes.
"""
import bisect
import re
import sys

SENDTO, POLL, RECVFROM = 44, 7, 45


def load_trace(path):
    events = []  # (t_ns, tid, cpu, kind, detail)
    line_re = re.compile(r'^\s*(\d+)\s+\[(\d+)\]\s+([\d.]+):\s+(\S+):\s*(.*)$')
    with open(path) as f:
        for line in f:
            m = line_re.match(line)
            if not m:
                continue
            tid, cpu, t, event, rest = int(m[1]), int(m[2]), m[3], m[4], m[5]
            sec, _, frac = t.partition('.')
            t_ns = int(sec) * 1_000_000_000 + int(frac.ljust(9, '0')[:9])
            events.append((t_ns, tid, cpu, event, rest))
    events.sort()
    return events


def quantile(values, p):
    values = sorted(values)
    return values[min(int(p * len(values)), len(values) - 1)] if values else float('nan')


def main(steps_path, trace_path):
    frames = [tuple(map(int, l.split())) for l in open(steps_path) if l.strip()]
    events = load_trace(trace_path)
    times = [e[0] for e in events]
    # The sender is the thread whose one-byte sends the frames' last bytes are.
    sender = None
    legs = {k: [] for k in ('send to wake', 'wake to on CPU', 'on CPU to poll end',
                            'poll end to recv end', 'recv end to RX line', 'RX line to setVariable',
                            'send to setVariable')}
    idle_wakes = 0
    rows = []
    for sent, line, setv in frames:
        i = bisect.bisect_left(times, sent)
        # The send: the first one-byte sendto entered after the stamp.
        while i < len(events):
            t, tid, cpu, ev, rest = events[i]
            if ev == 'raw_syscalls:sys_enter' and rest.startswith('NR 44 ') and \
                    rest.split('(')[1].split(',')[2].strip() == '1' and \
                    (sender is None or tid == sender):
                sender = tid
                break
            i += 1
        else:
            continue
        # The wake it makes (in the sender's context), then the receiver's steps.
        wake = oncpu = poll_end = recv_end = None
        receiver = None
        was_idle = False
        for t, tid, cpu, ev, rest in events[i:]:
            if t > setv + 1_000_000:
                break
            if wake is None:
                if ev == 'sched:sched_waking' and tid == sender:
                    receiver = int(re.search(r'pid=(\d+)', rest)[1])
                    wake = t
                continue
            if oncpu is None:
                if ev == 'sched:sched_switch' and f'next_pid={receiver} ' in rest + ' ':
                    oncpu = t
                    was_idle = 'prev_pid=0 ' in rest
                continue
            if tid != receiver:
                continue
            if poll_end is None and ev == 'raw_syscalls:sys_exit' and rest.startswith('NR 7 '):
                poll_end = t
            elif poll_end is not None and ev == 'raw_syscalls:sys_exit' and \
                    rest.startswith('NR 45 '):
                recv_end = t
                break
        if None in (wake, oncpu, poll_end, recv_end):
            continue
        idle_wakes += was_idle
        row = {'send to wake': wake - sent, 'wake to on CPU': oncpu - wake,
               'on CPU to poll end': poll_end - oncpu, 'poll end to recv end': recv_end - poll_end,
               'recv end to RX line': line - recv_end, 'RX line to setVariable': setv - line,
               'send to setVariable': setv - sent}
        rows.append(row)
    if not rows:
        sys.exit('tail_trace: no frame found in the trace')
    total = [r['send to setVariable'] for r in rows]
    cut = quantile(total, 0.99)
    slow = [r for r in rows if r['send to setVariable'] >= cut]
    print(f'{len(rows)} of {len(frames)} frames traced; the receive thread woke on an idle CPU '
          f'for {idle_wakes}; slowest 1 %: {len(slow)} frames, from {cut / 1e3:.1f} us')
    print(f'{"step":<26}{"p50 us":>9}{"p99 us":>9}{"slowest 1 %, mean us":>22}')
    for k in legs:
        values = [r[k] for r in rows]
        print(f'{k:<26}{quantile(values, 0.5) / 1e3:>9.1f}{quantile(values, 0.99) / 1e3:>9.1f}'
              f'{sum(r[k] for r in slow) / len(slow) / 1e3:>22.1f}')


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
