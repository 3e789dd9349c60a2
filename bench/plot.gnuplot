# Time against entries for each contender, log-log: a straight line of
# slope one is linear growth. Called by run.sh with `data` and `output` set.
set terminal pngcairo size 900,600 font ",11" noenhanced
set output output
set logscale xy
set xrange [500:200000]
set grid
set key left top
set title "Removing an application-shaped tree under Wine (median of runs)"
set xlabel "entries in the tree"
set ylabel "seconds"
set format x "%.0s%c"
plot for [i=0:5] data index i using 1:2 with linespoints lw 2 pt 7 title columnheader(1)
