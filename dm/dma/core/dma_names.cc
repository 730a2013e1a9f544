/*
 * State-machine framework module dma_names (placeholder until written).
 */
