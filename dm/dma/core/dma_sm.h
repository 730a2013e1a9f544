/*
 * State-machine framework module dma_sm (placeholder until written).
 */
#pragma once
