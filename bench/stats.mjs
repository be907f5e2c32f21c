// Figures of interleaved benchmark rounds: the median and the spread around it.
export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

export const spread = (values) => ({ median: median(values), min: Math.min(...values), max: Math.max(...values) });

/** "12.3 ms (11.0–14.2)" */
export const milliseconds = (value) => `${value.median.toFixed(1)} ms (${value.min.toFixed(1)}–${value.max.toFixed(1)})`;
