// Time-to-kill estimate of the current boss: createTtkEstimator.
