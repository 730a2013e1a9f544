/*
 * State-machine framework module dma_engine (placeholder until written).
 */
