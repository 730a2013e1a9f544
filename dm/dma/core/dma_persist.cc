/*
 * State-machine framework module dma_persist (placeholder until written).
 */
