[?1h=[?25l[H[2J(B[mtop - 18:41:00 up 28 min,  0 user,  load average: 3.95, 2.97, 1.99(B[m[39;49m(B[m[39;49m[K
Tasks:(B[m[39;49m[1m 148 (B[m[39;49mtotal,(B[m[39;49m[1m   1 (B[m[39;49mrunning,(B[m[39;49m[1m 146 (B[m[39;49msleeping,(B[m[39;49m[1m   0 (B[m[39;49mstopped,(B[m[39;49m[1m   1 (B[m[39;49mzombie(B[m[39;49m(B[m[39;49m[K
%Cpu(s):(B[m[39;49m[1m 14.3 (B[m[39;49mus,(B[m[39;49m[1m 14.3 (B[m[39;49msy,(B[m[39;49m[1m  0.0 (B[m[39;49mni,(B[m[39;49m[1m 71.4 (B[m[39;49mid,(B[m[39;49m[1m  0.0 (B[m[39;49mwa,(B[m[39;49m[1m  0.0 (B[m[39;49mhi,(B[m[39;49m[1m  0.0 (B[m[39;49msi,(B[m[39;49m[1m  0.0 (B[m[39;49mst(B[m[39;49m(B[m (B[m[39;49m(B[m[39;49m[K
MiB Mem :(B[m[39;49m[1m  24103.6 (B[m[39;49mtotal,(B[m[39;49m[1m  22691.7 (B[m[39;49mfree,(B[m[39;49m[1m    499.2 (B[m[39;49mused,(B[m[39;49m[1m   1198.6 (B[m[39;49mbuff/cache(B[m[39;49m(B[m (B[m[39;49m(B[m    (B[m[39;49m(B[m[39;49m[K
MiB Swap:(B[m[39;49m[1m      0.0 (B[m[39;49mtotal,(B[m[39;49m[1m      0.0 (B[m[39;49mfree,(B[m[39;49m[1m      0.0 (B[m[39;49mused.(B[m[39;49m[1m  23604.4 (B[m[39;49mavail Mem (B[m[39;49m(B[m[39;49m[K
[K
[7m  PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND    (B[m[39;49m[K
(B[m    1 root      10 -10   80480  19748   9236 S   0.0   0.1   0:14.49 process_a+ (B[m[39;49m[K
(B[m    2 root      20   0       0      0      0 S   0.0   0.0   0:00.00 kthreadd   (B[m[39;49m[K
(B[m    3 root      20   0       0      0      0 S   0.0   0.0   0:00.00 pool_work+ (B[m[39;49m[K
(B[m    4 root       0 -20       0      0      0 I   0.0   0.0   0:00.00 kworker/R+ (B[m[39;49m[K
(B[m    5 root       0 -20       0      0      0 I   0.0   0.0   0:00.00 kworker/R+ (B[m[39;49m[K
(B[m    6 root       0 -20       0      0      0 I   0.0   0.0   0:00.00 kworker/R+ (B[m[39;49m[K
(B[m    7 root       0 -20       0      0      0 I   0.0   0.0   0:00.00 kworker/R+ (B[m[39;49m[K
(B[m    8 root       0 -20       0      0      0 I   0.0   0.0   0:00.00 kworker/R+ (B[m[39;49m[K
(B[m   10 root       0 -20       0      0      0 I   0.0   0.0   0:00.00 kworker/0+ (B[m[39;49m[K
(B[m   11 root      20   0       0      0      0 I   0.0   0.0   0:00.25 kworker/0+ (B[m[39;49m[K
(B[m   12 root      20   0       0      0      0 I   0.0   0.0   0:00.30 kworker/u+ (B[m[39;49m[K
(B[m   13 root       0 -20       0      0      0 I   0.0   0.0   0:00.00 kworker/R+ (B[m[39;49m[K
(B[m   14 root      20   0       0      0      0 S   0.0   0.0   0:00.02 ksoftirqd+ (B[m[39;49m[K
(B[m   15 root      20   0       0      0      0 I   0.0   0.0   0:02.27 rcu_preem+ (B[m[39;49m[K
(B[m   16 root      20   0       0      0      0 S   0.0   0.0   0:00.00 rcu_exp_p+ (B[m[39;49m[K
(B[m   17 root      20   0       0      0      0 S   0.0   0.0   0:00.08 rcu_exp_g+ (B[m[39;49m[K
(B[m   18 root      rt   0       0      0      0 S   0.0   0.0   0:00.06 migration+ (B[m[39;49m[K[?1l>[25;1H
[?12l[?25h[K