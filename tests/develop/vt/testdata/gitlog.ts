*   [33mcommit c2bfdab9a9ed9575c5aafc9ef77ca3348f48626a[m[33m ([m[1;36mHEAD -> [m[1;32mmaster[m[33m)[m
[31m|[m[32m\[m  Merge: 2b1c5d4 0d809f1
[31m|[m [32m|[m Author: dev <dev@example.com>
[31m|[m [32m|[m Date:   Mon Jan 1 00:00:00 2024 +0000
[31m|[m [32m|[m 
[31m|[m [32m|[m     Merge branch 'fix'
[31m|[m [32m|[m 
[31m|[m * [33mcommit 0d809f16d0d3cf761e70875536bf74cabf2abd95[m[33m ([m[1;32mfix[m[33m)[m
[31m|[m [32m|[m Author: dev <dev@example.com>
[31m|[m [32m|[m Date:   Mon Jan 1 00:00:00 2024 +0000
[31m|[m [32m|[m 
[31m|[m [32m|[m     fix work 2: näive café ✓
[31m|[m [32m|[m 
[31m|[m [32m|[m  fix.txt | 2 [32m+[m[31m-[m
[31m|[m [32m|[m  1 file changed, 1 insertion(+), 1 deletion(-)
[31m|[m [32m|[m 
[31m|[m * [33mcommit f15cde150715c3deb7228f5d273cb21d1f28bbc9[m
[31m|[m [32m|[m Author: dev <dev@example.com>
[31m|[m [32m|[m Date:   Mon Jan 1 00:00:00 2024 +0000
[31m|[m [32m|[m 
[31m|[m [32m|[m     fix work 1: näive café ✓
[31m|[m [32m|[m 
[31m|[m [32m|[m  fix.txt | 1 [32m+[m
[31m|[m [32m|[m  1 file changed, 1 insertion(+)
[31m|[m [32m|[m 
* [32m|[m [33mcommit 2b1c5d45ac82c479188bfdff4044041c71e5b9d2[m[33m ([m[1;32mfeature[m[33m)[m
[32m|[m [32m|[m Author: dev <dev@example.com>
[32m|[m [32m|[m Date:   Mon Jan 1 00:00:00 2024 +0000
[32m|[m [32m|[m 
[32m|[m [32m|[m     feature work 2: näive café ✓
[32m|[m [32m|[m 
[32m|[m [32m|[m  feature.txt | 2 [32m+[m[31m-[m
[32m|[m [32m|[m  1 file changed, 1 insertion(+), 1 deletion(-)
[32m|[m [32m|[m 
* [32m|[m [33mcommit bfaed3a6174f6a808b7a3518dc1026172d60c2e8[m
[32m|[m[32m/[m  Author: dev <dev@example.com>
[32m|[m   Date:   Mon Jan 1 00:00:00 2024 +0000
[32m|[m   
[32m|[m       feature work 1: näive café ✓
[32m|[m   
[32m|[m    feature.txt | 1 [32m+[m
[32m|[m    1 file changed, 1 insertion(+)
[32m|[m 
* [33mcommit b9a8d74acbfc23b42f8a4be28bd2e9f695786b8c[m
[32m|[m Author: dev <dev@example.com>
[32m|[m Date:   Mon Jan 1 00:00:00 2024 +0000
[32m|[m 
[32m|[m     base 3
[32m|[m 
[32m|[m  f | 1 [32m+[m
[32m|[m  1 file changed, 1 insertion(+)
[32m|[m 
* [33mcommit 5196888698c092296b6cf51f00392fa3ab8454e0[m
[32m|[m Author: dev <dev@example.com>
[32m|[m Date:   Mon Jan 1 00:00:00 2024 +0000
[32m|[m 
[32m|[m     base 2
[32m|[m 
[32m|[m  f | 1 [32m+[m
[32m|[m  1 file changed, 1 insertion(+)
[32m|[m 
* [33mcommit 83a0a0dcbf1bbb2ff785fc6fc0c2136e7f4a61d7[m
  Author: dev <dev@example.com>
  Date:   Mon Jan 1 00:00:00 2024 +0000
  
      base 1
  
   f | 1 [32m+[m
   1 file changed, 1 insertion(+)
